#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class Clock;
}

namespace KX_MT_Service {

// Decides which repeats of a log line are written: the first line of a key is
// written at once, later ones at most once per period, each with the number of
// repeats left out since the last one written. Keys are whatever tells the
// lines apart (a peer and a message, a failing step); the table of keys is
// bounded, so a peer cannot grow it without end.
class LogRateLimiter {
public:
    static constexpr std::size_t kMaxKeys = 1024;

    // The clock is not owned; it must outlive the limiter.
    LogRateLimiter(platform::Clock& clock, std::uint64_t periodMs);

    // True when a line of `key` is to be written now; `skipped` then holds the
    // lines of that key that were not written since the last one.
    bool Allow(const std::string& key, std::uint64_t& skipped);
    // Forgets every key: the next line of each is written at once (the state
    // the lines told of has changed).
    void Reset();
    // The keys with lines left out whose period is over (every one when
    // `all`), with their counts; those count from 0 again, as if a line had
    // just been written. Cheap when nothing was left out.
    std::vector<std::pair<std::string, std::uint64_t>> TakeLeftOut(bool all);

private:
    struct Entry {
        std::uint64_t lastMs = 0;
        std::uint64_t skipped = 0;
    };

    platform::Clock& clock_;
    const std::uint64_t periodMs_;
    std::mutex lock_;
    std::map<std::string, Entry> entries_;
    std::atomic<bool> leftOut_{false};  // some entry has lines left out
};

}  // namespace KX_MT_Service
