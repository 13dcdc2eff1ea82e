/*
 * Keeps a second network namespace on one dedicated thread and joins it to the caller's namespace
 * with a veth pair. The constructor waits for the thread to report its id, then configures both
 * ends. Run hands a task to that thread and waits, because only code on that thread sees the other
 * namespace. lock_ and changed_ guard tid_, task_ and stop_.
 */
#include "testing/LinkedNetworkNamespace.h"

#include <sched.h>
#include <unistd.h>

#include "platform/thread/ThreadName.h"
#include "testing/NetworkNamespace.h"

namespace testing_support {

LinkedNetworkNamespace::LinkedNetworkNamespace(const std::string& hereAddress, const std::string& thereAddress) {
    thread_ = std::thread([this] { Serve(); });
    pid_t tid = 0;
    {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return tid_ != 0; });
        tid = tid_;
    }
    // A tid of -1 means the thread could not unshare, so no links are made.
    if (tid < 0) return;
    // The other end goes to the namespace of the thread, named by its id.
    if (!RunIp({"link", "add", "kxl0", "type", "veth", "peer", "name", "kxl1"}) ||
        !RunIp({"link", "set", "kxl1", "netns", std::to_string(tid)}) ||
        !RunIp({"addr", "add", hereAddress, "dev", "kxl0"}) || !RunIp({"link", "set", "kxl0", "up"})) {
        return;
    }
    bool there = false;
    // The far end's address and link state can only be set from inside its namespace, so this half
    // runs on the thread.
    Run([&] { there = RunIp({"addr", "add", thereAddress, "dev", "kxl1"}) && RunIp({"link", "set", "kxl1", "up"}); });
    made_ = there;
}

LinkedNetworkNamespace::~LinkedNetworkNamespace() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void LinkedNetworkNamespace::Run(const std::function<void()>& task) {
    std::unique_lock<std::mutex> guard(lock_);
    // With no namespace thread there is nothing to run the task, so it is dropped.
    if (tid_ < 0) return;
    task_ = &task;
    changed_.notify_all();
    // The caller blocks until the thread clears task_, so the task may live on the caller's stack.
    changed_.wait(guard, [this] { return task_ == nullptr; });
}

void LinkedNetworkNamespace::Serve() {
    platform::NameCurrentThread("netns-peer");
    // The namespace is this thread's alone; the rest of the process keeps the caller's.
    const bool made = ::unshare(CLONE_NEWNET) == 0 && RunIp({"link", "set", "lo", "up"});
    std::unique_lock<std::mutex> guard(lock_);
    // ip's netns option takes this thread's id, because only this thread entered the new
    // namespace.
    tid_ = made ? ::gettid() : -1;
    changed_.notify_all();
    while (made) {
        changed_.wait(guard, [this] { return stop_ || task_ != nullptr; });
        // A wake-up with no task means stop_ was set.
        if (task_ == nullptr) return;
        // lock_ is released while the task runs, so the task may take as long as it needs without
        // holding it.
        guard.unlock();
        (*task_)();
        guard.lock();
        task_ = nullptr;
        changed_.notify_all();
    }
}

}  // namespace testing_support
