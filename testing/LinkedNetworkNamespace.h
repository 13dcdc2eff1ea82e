#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace testing_support {

// Another machine for a test: a network namespace of its own, made beside the
// calling thread's (a test's own, never the host's) and joined to it by a
// virtual link, "kxl0" on the caller's side with `hereAddress` and "kxl1" in
// the other with `thereAddress` (each an address and its prefix, as
// "10.88.0.1/24"). A thread of its own stays in that namespace and runs what
// Run gives it; a socket made there stays of that namespace on any thread.
// The namespace, and the link with it, go with the object. Needs root.
class LinkedNetworkNamespace {
public:
    LinkedNetworkNamespace(const std::string& hereAddress, const std::string& thereAddress);
    ~LinkedNetworkNamespace();
    LinkedNetworkNamespace(const LinkedNetworkNamespace&) = delete;
    LinkedNetworkNamespace& operator=(const LinkedNetworkNamespace&) = delete;

    // Whether the namespace and its link were made.
    bool Made() const { return made_; }
    // Runs `task` in the other namespace and waits for it.
    void Run(const std::function<void()>& task);

private:
    void Serve();

    std::mutex lock_;
    std::condition_variable changed_;
    const std::function<void()>* task_ = nullptr;  // waiting to run; null when none
    bool stop_ = false;
    pid_t tid_ = 0;  // the thread's, once it is in its namespace; -1 when it could not be made
    bool made_ = false;
    std::thread thread_;
};

}  // namespace testing_support
