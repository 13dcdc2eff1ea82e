#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/clock/Clock.h"
#include "service/input/executor/InputRecord.h"

namespace KX_MT_Service {

// Repeats a key that input holds down: after the first delay, then every
// period, until the next keyboard record. Its wake-up behaves as an auto-reset
// event: a keyboard record that arrives while it waits ends that wait, and
// repeating resumes only with the record after it.
class KeyRepeater {
public:
    // `inject` sends a repeat; `mayInject` says whether injection is on now.
    KeyRepeater(platform::Clock& clock, std::function<void(const InputRecord&)> inject,
                std::function<bool()> mayInject);
    ~KeyRepeater();
    KeyRepeater(const KeyRepeater&) = delete;
    KeyRepeater& operator=(const KeyRepeater&) = delete;

    // Starts the repeat thread; -1 when it cannot be started.
    int Start();
    void Stop();
    void NoteKey(const InputRecord& record);

    void SetInterval(std::int32_t intervalMs);
    std::int32_t Interval() const;
    std::int32_t Period() const;
    std::int32_t Count() const;

    static constexpr std::int32_t kFirstDelayMs = 500;

private:
    void Run();
    // Waits until the clock reaches `dueMs`: true then, false when woken or stopped.
    bool WaitUntil(std::unique_lock<std::mutex>& guard, std::uint64_t dueMs);

    platform::Clock& clock_;
    std::function<void(const InputRecord&)> inject_;
    std::function<bool()> mayInject_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool wake_ = false;
    bool stop_ = false;
    std::int32_t interval_ = 20;
    InputRecord repeat_{};
    InputRecord last_{};
    std::int32_t count_ = 0;
    std::int32_t period_ = 20;
    // Clock time of the keyboard record behind the last wake-up; the first
    // delay counts from it.
    std::uint64_t noteMs_ = 0;
    std::thread thread_;
};

}  // namespace KX_MT_Service
