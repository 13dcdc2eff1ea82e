/*
 * A 2D position in TUIO's normalised 0..1 space together with the time it was taken.
 */
#pragma once

#include <cmath>

#include "service/tuio/TuioTimeStamp.h"

namespace TUIO {

// A position in TUIO's normalised space (0..1) at a time.
class TuioPoint {
public:
    // Stamped with the time since the session start, so points made before any StartSession count
    // from a start of 0.
    TuioPoint(float x, float y) : x_(x), y_(y), time_(TuioTimeStamp::SessionTime()) {}
    TuioPoint(TuioTimeStamp time, float x, float y) : x_(x), y_(y), time_(time) {}

    float X() const { return x_; }
    float Y() const { return y_; }
    TuioTimeStamp Time() const { return time_; }
    // Straight-line distance in normalised units.
    float DistanceTo(float x, float y) const {
        const float dx = x_ - x;
        const float dy = y_ - y;
        return std::sqrt(dx * dx + dy * dy);
    }
    float DistanceTo(const TuioPoint& other) const { return DistanceTo(other.x_, other.y_); }

protected:
    float x_;
    float y_;
    TuioTimeStamp time_;
};

}  // namespace TUIO
