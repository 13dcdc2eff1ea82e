#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/input/InputSink.h"

namespace platform {

// Records every injected record with the clock's time, for tests.
class RecordingInputSink final : public InputSink {
public:
    struct Entry {
        InputRecord record;
        std::uint64_t atMs;
    };

    explicit RecordingInputSink(const Clock& clock) : clock_(clock) {}

    void SendInput(const InputRecord& record) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            entries_.push_back({record, clock_.NowMs()});
        }
        changed_.notify_all();
    }

    std::vector<Entry> Entries() const {
        std::lock_guard<std::mutex> guard(lock_);
        return entries_;
    }
    std::vector<InputRecord> Records() const {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<InputRecord> records;
        for (const Entry& entry : entries_) {
            records.push_back(entry.record);
        }
        return records;
    }
    std::size_t Count() const {
        std::lock_guard<std::mutex> guard(lock_);
        return entries_.size();
    }
    // Waits (real time, bounded) until at least `count` records arrived.
    bool WaitForCount(std::size_t count, int timeoutMs = 20000) const {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                 [&] { return entries_.size() >= count; });
    }

private:
    const Clock& clock_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<Entry> entries_;
};

}  // namespace platform
