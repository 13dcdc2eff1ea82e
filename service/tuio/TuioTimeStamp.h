#pragma once

#include <cstdint>

namespace platform {
class Clock;
}

namespace TUIO {

// A time of 1 ms resolution as seconds and microseconds. The process has one
// session start; session times count from it.
class TuioTimeStamp {
public:
    TuioTimeStamp() = default;
    TuioTimeStamp(std::int32_t seconds, std::int32_t microseconds) : seconds_(seconds), microseconds_(microseconds) {}

    static TuioTimeStamp Now();
    static void StartSession();
    static TuioTimeStamp SessionTime();
    // The clock behind Now; not owned. Null restores the system clock.
    static void SetClock(platform::Clock* clock);

    std::int32_t Seconds() const { return seconds_; }
    std::int32_t Microseconds() const { return microseconds_; }
    std::int64_t TotalMilliseconds() const {
        return static_cast<std::int64_t>(seconds_) * 1000 + microseconds_ / 1000;
    }
    bool IsZero() const { return seconds_ == 0 && microseconds_ == 0; }

    // Borrows a second for negative microseconds; a negative result is (0, 0).
    TuioTimeStamp operator-(const TuioTimeStamp& other) const;
    bool operator==(const TuioTimeStamp& other) const = default;

private:
    std::int32_t seconds_ = 0;
    std::int32_t microseconds_ = 0;
};

}  // namespace TUIO
