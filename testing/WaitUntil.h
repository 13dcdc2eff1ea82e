#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

// Waits in real time for a condition another thread makes true. The bound is
// generous so that a loaded machine (CI, parallel tests) never fails a test
// that would pass; a passing wait returns as soon as the condition holds. A
// costly condition (one that reads files whole) is looked at less often: `every`.
template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(20),
               std::chrono::milliseconds every = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace testing_support
