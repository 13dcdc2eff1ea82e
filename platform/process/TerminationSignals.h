#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace platform {

// Turns SIGTERM and SIGINT into a call on a thread of its own. Block() (or
// the object) must come before any other thread is started, so that every
// thread leaves the signals to it.
class TerminationSignals {
public:
    // Blocks the signals in the calling thread and the threads it starts later.
    static void Block();

    explicit TerminationSignals(std::function<void()> onSignal);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    std::function<void()> onSignal_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace platform
