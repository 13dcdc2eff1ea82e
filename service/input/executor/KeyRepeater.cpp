/*
 * Repeats a held key on its own thread. NoteKey, called with each keyboard record, updates the
 * key, count and period under lock_ and wakes the thread. Run then waits the first delay from that
 * record and injects the key once per period, until another record wakes it or Stop ends it. Every
 * field is shared between callers and the thread under lock_, and changed_ carries both wake-ups
 * and stops.
 */
#include "service/input/executor/KeyRepeater.h"
#include "platform/thread/ThreadName.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace KX_MT_Service {
namespace {

// Longest real-time wait between two looks at the clock, so that a clock
// moved by hand is noticed promptly.
constexpr std::uint64_t kClockSliceMs = 2;

}  // namespace

KeyRepeater::KeyRepeater(platform::Clock& clock, std::function<void(const InputRecord&)> inject,
                         std::function<bool()> mayInject)
    : clock_(clock), inject_(std::move(inject)), mayInject_(std::move(mayInject)) {}

KeyRepeater::~KeyRepeater() {
    Stop();
}

int KeyRepeater::Start() {
    std::lock_guard<std::mutex> guard(lock_);
    // A second Start while the thread lives does nothing; the flags are cleared so that a start
    // after Stop is not ended at once by the old stop_.
    if (thread_.joinable()) {
        return 0;
    }
    stop_ = false;
    wake_ = false;
    try {
        thread_ = std::thread([this] {
            platform::NameCurrentThread("key-repeat");
            Run();
        });
    } catch (const std::system_error&) {
        return -1;
    }
    return 0;
}

void KeyRepeater::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        wake_ = true;
        stop_ = true;
    }
    // The lock is dropped before the join, since the thread must take it to see stop_ and return.
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard<std::mutex> guard(lock_);
    count_ = 0;
}

void KeyRepeater::NoteKey(const InputRecord& record) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // An interval of 0 switches repeating off: the count is cleared and the thread is not even
        // woken.
        if (interval_ == 0) {
            count_ = 0;
            return;
        }
        last_ = record;
        if (record.ki.dwFlags == 0) {
            if (repeat_.ki.wVk != record.ki.wVk) {
                count_ = 1;
                period_ = interval_;
                repeat_ = record;
            } else {
                ++count_;
                // Each further key-down of the same key shortens the period: with interval 20 the
                // second gives 20/2+10 = 20, the third 20/3+10 = 16.
                period_ = interval_ / count_ + interval_ / 2;
            }
        } else if ((record.ki.dwFlags & platform::kKeyUp) && record.ki.wVk == repeat_.ki.wVk) {
            count_ = 0;
        }
        wake_ = true;
        noteMs_ = clock_.NowMs();
    }
    changed_.notify_all();
}

void KeyRepeater::SetInterval(std::int32_t intervalMs) {
    std::lock_guard<std::mutex> guard(lock_);
    interval_ = std::max(intervalMs, 0);
}

std::int32_t KeyRepeater::Interval() const {
    std::lock_guard<std::mutex> guard(lock_);
    return interval_;
}

std::int32_t KeyRepeater::Period() const {
    std::lock_guard<std::mutex> guard(lock_);
    return period_;
}

std::int32_t KeyRepeater::Count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return count_;
}

bool KeyRepeater::WaitUntil(std::unique_lock<std::mutex>& guard, std::uint64_t dueMs) {
    while (true) {
        if (stop_ || wake_) {
            wake_ = false;
            return false;
        }
        const std::uint64_t now = clock_.NowMs();
        if (now >= dueMs) {
            return true;
        }
        // Waits at most kClockSliceMs at a time, so clock_ rather than the condition variable
        // decides when the wait ends.
        changed_.wait_for(guard, std::chrono::milliseconds(std::min(dueMs - now, kClockSliceMs)));
    }
}

void KeyRepeater::Run() {
    std::unique_lock<std::mutex> guard(lock_);
    while (true) {
        changed_.wait(guard, [this] { return stop_ || wake_; });
        wake_ = false;
        if (stop_) {
            return;
        }
        if (count_ == 0) {
            continue;
        }
        std::uint64_t due = noteMs_ + kFirstDelayMs;
        while (WaitUntil(guard, due)) {
            const std::uint64_t now = clock_.NowMs();
            // inject_ runs with lock_ held, so it must not call back into this repeater.
            if (count_ != 0 && repeat_.ki.dwFlags == 0 && mayInject_()) {
                inject_(repeat_);
            }
            // The next repeat is due one period after this look at the clock, and at least 1 ms
            // later, so a period of 0 cannot spin.
            due = now + static_cast<std::uint64_t>(std::max(period_, 1));
        }
        if (stop_) {
            return;
        }
    }
}

}  // namespace KX_MT_Service
