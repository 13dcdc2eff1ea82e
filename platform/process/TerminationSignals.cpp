/*
 * Blocks SIGTERM and SIGINT and hands them to one thread, which takes each with sigwait and runs
 * the handler; the destructor sets stopping_ and sends that thread SIGTERM, so its wait returns
 * and the loop ends before the join.
 */
#include "platform/process/TerminationSignals.h"

#include <pthread.h>
#include <signal.h>

#include "platform/thread/ThreadName.h"

namespace platform {
namespace {

sigset_t TerminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

void TerminationSignals::Block() {
    const sigset_t set = TerminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignals::TerminationSignals(std::function<void()> onSignal) : onSignal_(std::move(onSignal)) {
    // Blocked before the thread starts, so the new thread inherits the mask.
    Block();
    const sigset_t set = TerminationSet();
    thread_ = std::thread([this, set] {
        NameCurrentThread("kx-signals");
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) continue;
            if (stopping_) return;
            onSignal_();
        }
    });
}

TerminationSignals::~TerminationSignals() {
    stopping_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
}

}  // namespace platform
