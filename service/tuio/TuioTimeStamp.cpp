/*
 * Builds TUIO timestamps from one process-wide clock, which tests can replace, and one shared
 * session start. Both are atomics, so the sender's thread and the test's thread can use them
 * together.
 */
#include "service/tuio/TuioTimeStamp.h"

#include <atomic>

#include "platform/clock/Clock.h"

namespace TUIO {
namespace {

// Not owned; null means the system clock.
std::atomic<platform::Clock*> g_clock{nullptr};
// Zero until StartSession, so session times before that count from clock time 0.
std::atomic<std::int64_t> g_sessionStartMs{0};

std::int64_t NowMs() {
    platform::Clock* clock = g_clock.load();
    return static_cast<std::int64_t>((clock ? *clock : platform::SystemClock()).NowMs());
}

TuioTimeStamp FromMs(std::int64_t ms) {
    // The clock's milliseconds split into seconds and microseconds: 123456789 ms gives 123456 s
    // and 789000 µs.
    return TuioTimeStamp(static_cast<std::int32_t>(ms / 1000), static_cast<std::int32_t>((ms % 1000) * 1000));
}

}  // namespace

void TuioTimeStamp::SetClock(platform::Clock* clock) { g_clock = clock; }

TuioTimeStamp TuioTimeStamp::Now() { return FromMs(NowMs()); }

void TuioTimeStamp::StartSession() { g_sessionStartMs = NowMs(); }

// A session start later than now gives (0, 0) through the clamp in operator-.
TuioTimeStamp TuioTimeStamp::SessionTime() { return Now() - FromMs(g_sessionStartMs.load()); }

TuioTimeStamp TuioTimeStamp::operator-(const TuioTimeStamp& other) const {
    std::int32_t microseconds = microseconds_ - other.microseconds_;
    std::int32_t borrow = 0;
    // Example: (5, 100000) - (3, 200000) gives -100000 µs, which becomes 900000 with a borrow, and
    // 5 - 3 - 1 = 1 second.
    if (microseconds < 0) {
        microseconds += 1000000;
        borrow = 1;
    }
    const std::int32_t seconds = seconds_ - other.seconds_ - borrow;
    if (seconds < 0) return TuioTimeStamp();
    return TuioTimeStamp(seconds, microseconds);
}

}  // namespace TUIO
