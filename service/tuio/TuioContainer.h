/*
 * Declares the tracked TUIO items. A container holds a session id, a position, speeds, an
 * acceleration, a path of at most kMaxPath timed points and a state; cursors add a cursor id, and
 * objects add a symbol id and a rotation. Position changes go through the virtual setters, which
 * keep speeds, path and state consistent with one another, while the getters only return the
 * stored values.
 */
#pragma once

#include <cstdint>
#include <list>

#include "service/tuio/TuioPoint.h"

namespace TUIO {

// Added holds only until the first motion update; after it the state follows the sign of the
// acceleration, Rotating is set only by objects, and Removed only by RemoveAt.
enum TuioState : std::int32_t {
    Added = 0,
    Accelerating = 1,
    Decelerating = 2,
    Stopped = 3,
    Removed = 4,
    Rotating = 5,
};

// A tracked TUIO item: its current point, speeds, a short path and a state.
class TuioContainer : public TuioPoint {
public:
    // The path holds at most this many points, newest last; its first point is the one given at
    // construction until it is dropped.
    static constexpr std::size_t kMaxPath = 21;

    TuioContainer(TuioTimeStamp time, std::int32_t sessionId, float x, float y);
    // Stamped with TuioTimeStamp::SessionTime().
    TuioContainer(std::int32_t sessionId, float x, float y);
    virtual ~TuioContainer() = default;

    // Copies position and motion from another container but keeps this one's session id and time.
    virtual void UpdateFrom(const TuioContainer& other);
    virtual void SetMotion(float x, float y, float xSpeed, float ySpeed, float acceleration);
    virtual void SetMotionAt(TuioTimeStamp time, float x, float y, float xSpeed, float ySpeed, float acceleration);
    virtual void MoveTo(TuioTimeStamp time, float x, float y);
    virtual void StopAt(TuioTimeStamp time);
    virtual void RemoveAt(TuioTimeStamp time);
    virtual std::int32_t SessionId() const { return sessionId_; }
    virtual float SpeedX() const { return xSpeed_; }
    virtual float SpeedY() const { return ySpeed_; }
    virtual TuioPoint Position() const { return TuioPoint(x_, y_); }
    virtual std::list<TuioPoint> Path() const { return path_; }
    virtual float MotionSpeed() const { return motionSpeed_; }
    virtual float MotionAccel() const { return motionAccel_; }
    virtual TuioState State() const { return state_; }
    // Stopped, Added and Removed all count as not moving.
    virtual bool InMotion() const { return state_ == Accelerating || state_ == Decelerating; }

protected:
    void AppendPath(TuioTimeStamp time, float x, float y);
    void StateFromAcceleration();
    // Seconds between two times, never below 1 ms so that speeds stay finite.
    static float SecondsBetween(TuioTimeStamp later, TuioTimeStamp earlier);

    std::int32_t sessionId_;
    float xSpeed_ = 0;
    float ySpeed_ = 0;
    float motionSpeed_ = 0;
    // Per second, from the change of motion speed; its sign alone picks the state.
    float motionAccel_ = 0;
    // Starts with the constructed point, and each update keeps at least one point in it.
    std::list<TuioPoint> path_;
    TuioState state_ = Added;
};

// A finger: a container with a small reusable cursor id.
class TuioCursor : public TuioContainer {
public:
    TuioCursor(TuioTimeStamp time, std::int32_t sessionId, std::int32_t cursorId, float x, float y)
        : TuioContainer(time, sessionId, x, y), cursorId_(cursorId) {}
    TuioCursor(std::int32_t sessionId, std::int32_t cursorId, float x, float y)
        : TuioContainer(sessionId, x, y), cursorId_(cursorId) {}

    std::int32_t CursorId() const { return cursorId_; }

private:
    std::int32_t cursorId_;
};

// A tagged object with an angle (radians) and its rotation speed.
class TuioObject : public TuioContainer {
public:
    TuioObject(TuioTimeStamp time, std::int32_t sessionId, std::int32_t symbolId, float x, float y, float angle)
        : TuioContainer(time, sessionId, x, y), symbolId_(symbolId), angle_(angle) {}
    TuioObject(std::int32_t sessionId, std::int32_t symbolId, float x, float y, float angle)
        : TuioContainer(sessionId, x, y), symbolId_(symbolId), angle_(angle) {}

    std::int32_t SymbolId() const { return symbolId_; }
    float Angle() const { return angle_; }
    float RotationSpeed() const { return rotationSpeed_; }
    float RotationAccel() const { return rotationAccel_; }

    void SetMotion(float x, float y, float angle, float xSpeed, float ySpeed, float rotationSpeed,
                   float acceleration, float rotationAccel);
    void SetMotionAt(TuioTimeStamp time, float x, float y, float angle, float xSpeed, float ySpeed,
                     float rotationSpeed, float acceleration, float rotationAccel);
    using TuioContainer::SetMotion;
    using TuioContainer::SetMotionAt;
    // Derives the rotation speed (radians per second) from the change of angle,
    // taken the short way round the circle.
    void MoveTo(TuioTimeStamp time, float x, float y, float angle);
    using TuioContainer::MoveTo;
    // Keeps both position and angle, so both the motion speed and the rotation speed drop to zero.
    void StopAt(TuioTimeStamp time) override;
    // A rotating object counts as moving even when its position does not change.
    bool InMotion() const override { return TuioContainer::InMotion() || state_ == Rotating; }

private:
    void TakeRotation(float angle, float rotationSpeed, float rotationAccel);

    std::int32_t symbolId_;
    // Radians; MoveTo compares it with the new angle before replacing it.
    float angle_;
    float rotationSpeed_ = 0;
    float rotationAccel_ = 0;
};

}  // namespace TUIO
