/*
 * Updates the motion of TUIO cursors and objects in three ways: MoveTo derives speeds and
 * acceleration from the last path point, SetMotion and SetMotionAt take them as given, and
 * UpdateFrom copies them from another container. Each ends by setting the state from the sign of
 * the acceleration. Objects apply their rotation afterwards, so Rotating can only replace Stopped.
 */
#include "service/tuio/TuioContainer.h"

#include <cmath>
#include <numbers>

namespace TUIO {

TuioContainer::TuioContainer(TuioTimeStamp time, std::int32_t sessionId, float x, float y)
    : TuioPoint(time, x, y), sessionId_(sessionId) {
    path_.emplace_back(time, x, y);
}

TuioContainer::TuioContainer(std::int32_t sessionId, float x, float y)
    : TuioContainer(TuioTimeStamp::SessionTime(), sessionId, x, y) {}

float TuioContainer::SecondsBetween(TuioTimeStamp later, TuioTimeStamp earlier) {
    const float dt = static_cast<float>((later - earlier).TotalMilliseconds()) / 1000.0f;
    // Any interval under 10 µs, zero and negative ones included, counts as 1 ms, so two MoveTo
    // calls at the same time still give a finite speed.
    return dt < 0.00001f ? 0.001f : dt;
}

void TuioContainer::AppendPath(TuioTimeStamp time, float x, float y) {
    if (path_.size() >= kMaxPath) path_.pop_front();
    path_.emplace_back(time, x, y);
}

// Only the sign of the acceleration counts: steady motion at any speed is Stopped, and an earlier
// Added or Removed state is replaced.
void TuioContainer::StateFromAcceleration() {
    if (motionAccel_ > 0) {
        state_ = Accelerating;
    } else if (motionAccel_ < 0) {
        state_ = Decelerating;
    } else {
        state_ = Stopped;
    }
}

// This container's own time_ is left as it was; only the new path point takes the other's time.
void TuioContainer::UpdateFrom(const TuioContainer& other) {
    x_ = other.X();
    y_ = other.Y();
    xSpeed_ = other.SpeedX();
    ySpeed_ = other.SpeedY();
    motionSpeed_ = other.MotionSpeed();
    motionAccel_ = other.MotionAccel();
    AppendPath(other.Time(), x_, y_);
    StateFromAcceleration();
}

void TuioContainer::SetMotion(float x, float y, float xSpeed, float ySpeed, float acceleration) {
    x_ = x;
    y_ = y;
    xSpeed_ = xSpeed;
    ySpeed_ = ySpeed;
    motionSpeed_ = std::sqrt(xSpeed * xSpeed + ySpeed * ySpeed);
    motionAccel_ = acceleration;
    // The last path point is replaced, not appended, and stamped with the current time_, so the
    // path length stays the same.
    if (!path_.empty()) path_.pop_back();
    path_.emplace_back(time_, x, y);
    StateFromAcceleration();
}

void TuioContainer::SetMotionAt(TuioTimeStamp time, float x, float y, float xSpeed, float ySpeed,
                                float acceleration) {
    time_ = time;
    x_ = x;
    y_ = y;
    xSpeed_ = xSpeed;
    ySpeed_ = ySpeed;
    motionSpeed_ = std::sqrt(xSpeed * xSpeed + ySpeed * ySpeed);
    motionAccel_ = acceleration;
    AppendPath(time, x, y);
    StateFromAcceleration();
}

// Example: from (0.1, 0.1) at 0 ms to (0.4, 0.5) at 100 ms, dt is 0.1 s, the speeds are 3 and 4,
// the motion speed is 5 and the acceleration is (5 - 0) / 0.1 = 50, so the state is Accelerating.
void TuioContainer::MoveTo(TuioTimeStamp time, float x, float y) {
    const TuioPoint last = path_.empty() ? TuioPoint(time_, x_, y_) : path_.back();
    const float previousSpeed = motionSpeed_;
    time_ = time;
    x_ = x;
    y_ = y;
    const float dt = SecondsBetween(time, last.Time());
    const float dx = x - last.X();
    const float dy = y - last.Y();
    xSpeed_ = dx / dt;
    ySpeed_ = dy / dt;
    motionSpeed_ = std::sqrt(dx * dx + dy * dy) / dt;
    motionAccel_ = (motionSpeed_ - previousSpeed) / dt;
    AppendPath(time, x, y);
    StateFromAcceleration();
}

// Speed becomes 0 and acceleration is minus the old speed over dt: Decelerating after motion, and
// Stopped once repeated.
void TuioContainer::StopAt(TuioTimeStamp time) { MoveTo(time, x_, y_); }

void TuioContainer::RemoveAt(TuioTimeStamp time) {
    time_ = time;
    state_ = Removed;
}

void TuioObject::TakeRotation(float angle, float rotationSpeed, float rotationAccel) {
    angle_ = angle;
    rotationSpeed_ = rotationSpeed;
    rotationAccel_ = rotationAccel;
    // A steady rotation, with zero rotation acceleration, leaves the state Stopped.
    if (rotationAccel_ != 0 && state_ == Stopped) state_ = Rotating;
}

void TuioObject::SetMotion(float x, float y, float angle, float xSpeed, float ySpeed, float rotationSpeed,
                           float acceleration, float rotationAccel) {
    TuioContainer::SetMotion(x, y, xSpeed, ySpeed, acceleration);
    TakeRotation(angle, rotationSpeed, rotationAccel);
}

void TuioObject::SetMotionAt(TuioTimeStamp time, float x, float y, float angle, float xSpeed, float ySpeed,
                             float rotationSpeed, float acceleration, float rotationAccel) {
    TuioContainer::SetMotionAt(time, x, y, xSpeed, ySpeed, acceleration);
    TakeRotation(angle, rotationSpeed, rotationAccel);
}

void TuioObject::MoveTo(TuioTimeStamp time, float x, float y, float angle) {
    // Taken before the container's MoveTo appends the new point, so dt matches the one used for
    // the position.
    const TuioTimeStamp lastTime = path_.empty() ? time_ : path_.back().Time();
    TuioContainer::MoveTo(time, x, y);
    const float dt = SecondsBetween(time, lastTime);
    constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
    // std::remainder puts the change in [-π, π]: going from 2π - 0.1 to 0.1, the change is 0.2,
    // not 0.2 - 2π.
    float change = std::remainder(angle - angle_, kTwoPi);
    const float speed = change / dt;
    TakeRotation(angle, speed, (speed - rotationSpeed_) / dt);
}

void TuioObject::StopAt(TuioTimeStamp time) { MoveTo(time, x_, y_, angle_); }

}  // namespace TUIO
