/*
 * Checks TuioContainer motion handling against hand-worked numbers: derived speeds and states, the
 * 1 ms floor for equal times, path trimming, explicit motion, copying from another container, and
 * object rotation.
 */
#include "service/tuio/TuioContainer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace TUIO {
namespace {

// Ms(1250) gives TuioTimeStamp(1, 250000).
TuioTimeStamp Ms(int ms) { return TuioTimeStamp(ms / 1000, (ms % 1000) * 1000); }

TEST(TuioContainerTest, MoveToComputesSpeedsAndStateFromTheLastPathPoint) {
    TuioCursor cursor(Ms(0), 7, 2, 0.1f, 0.1f);
    EXPECT_EQ(cursor.State(), Added);
    EXPECT_EQ(cursor.CursorId(), 2);
    cursor.MoveTo(Ms(100), 0.4f, 0.5f);
    // dt = 0.1 s, dx = 0.3 and dy = 0.4 give speeds of 3 and 4, a motion speed of 5, and an
    // acceleration of 5 / 0.1 = 50.
    EXPECT_NEAR(cursor.SpeedX(), 3.0f, 1e-4);
    EXPECT_NEAR(cursor.SpeedY(), 4.0f, 1e-4);
    EXPECT_NEAR(cursor.MotionSpeed(), 5.0f, 1e-4);
    EXPECT_NEAR(cursor.MotionAccel(), 50.0f, 1e-2);
    EXPECT_EQ(cursor.State(), Accelerating);
    EXPECT_TRUE(cursor.InMotion());

    // The same millisecond again: dt is taken as 1 ms, speeds stay finite.
    cursor.MoveTo(Ms(100), 0.5f, 0.5f);
    EXPECT_TRUE(std::isfinite(cursor.SpeedX()));
    // dx = 0.1 over the 1 ms floor gives 100.
    EXPECT_NEAR(cursor.SpeedX(), 100.0f, 1e-2);
}

TEST(TuioContainerTest, StopAtDeceleratesThenStops) {
    TuioCursor cursor(Ms(0), 1, 0, 0.0f, 0.0f);
    cursor.MoveTo(Ms(100), 0.1f, 0.0f);
    cursor.StopAt(Ms(200));
    // The move gave a speed of 1; standing still for 0.1 s gives an acceleration of (0 - 1) / 0.1
    // = -10.
    EXPECT_EQ(cursor.SpeedX(), 0.0f);
    EXPECT_EQ(cursor.SpeedY(), 0.0f);
    EXPECT_LT(cursor.MotionAccel(), 0.0f);
    EXPECT_EQ(cursor.State(), Decelerating);
    cursor.StopAt(Ms(300));
    // The speed was already 0, so the acceleration is 0.
    EXPECT_EQ(cursor.State(), Stopped);
    EXPECT_FALSE(cursor.InMotion());
    cursor.RemoveAt(Ms(400));
    EXPECT_EQ(cursor.State(), Removed);
    EXPECT_EQ(cursor.Time(), Ms(400));
}

TEST(TuioContainerTest, PathKeepsTheLast21Points) {
    TuioCursor cursor(Ms(0), 1, 0, 0.0f, 0.0f);
    for (int i = 1; i <= 21; ++i) cursor.MoveTo(Ms(i * 10), i / 100.0f, 0.0f);
    const auto path = cursor.Path();
    // The constructed point plus 21 moves make 22 points, so the first, at 0.0, was dropped.
    ASSERT_EQ(path.size(), 21u);
    EXPECT_FLOAT_EQ(path.front().X(), 0.01f);
    EXPECT_FLOAT_EQ(path.back().X(), 0.21f);
}

TEST(TuioContainerTest, ExplicitMotionTakesTheGivenValues) {
    TuioCursor cursor(Ms(0), 1, 0, 0.0f, 0.0f);
    cursor.SetMotionAt(Ms(50), 0.3f, 0.4f, 3.0f, 4.0f, -1.0f);
    EXPECT_EQ(cursor.Time(), Ms(50));
    EXPECT_FLOAT_EQ(cursor.MotionSpeed(), 5.0f);
    EXPECT_EQ(cursor.State(), Decelerating);
    // SetMotionAt appends a point; SetMotion below replaces the last point instead.
    EXPECT_EQ(cursor.Path().size(), 2u);
    cursor.SetMotion(0.5f, 0.5f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(cursor.Path().size(), 2u);
    EXPECT_FLOAT_EQ(cursor.Path().back().X(), 0.5f);
    EXPECT_EQ(cursor.State(), Stopped);

    TuioCursor other(Ms(80), 2, 1, 0.9f, 0.8f);
    other.SetMotionAt(Ms(90), 0.9f, 0.8f, 1.0f, 0.0f, 2.0f);
    cursor.UpdateFrom(other);
    EXPECT_FLOAT_EQ(cursor.X(), 0.9f);
    EXPECT_FLOAT_EQ(cursor.SpeedX(), 1.0f);
    // The acceleration of 2 taken from other gives Accelerating.
    EXPECT_EQ(cursor.State(), Accelerating);
    EXPECT_EQ(cursor.Path().back().Time(), Ms(90));
}

TEST(TuioContainerTest, ObjectRotationTakesTheShortWayAndStoppingKeepsTheAngle) {
    constexpr float kPi = std::numbers::pi_v<float>;
    TuioObject object(Ms(0), 3, 9, 0.5f, 0.5f, 2 * kPi - 0.1f);
    object.MoveTo(Ms(1000), 0.5f, 0.5f, 0.1f);
    // From 2π - 0.1 to 0.1, the short way is +0.2 radians in 1 s; the position stays the same, so
    // Stopped turns to Rotating.
    EXPECT_NEAR(object.RotationSpeed(), 0.2f, 1e-4);
    EXPECT_EQ(object.State(), Rotating);
    EXPECT_TRUE(object.InMotion());
    object.StopAt(Ms(2000));
    EXPECT_FLOAT_EQ(object.Angle(), 0.1f);
    EXPECT_NEAR(object.RotationSpeed(), 0.0f, 1e-5);
    object.SetMotionAt(Ms(2100), 0.5f, 0.5f, 1.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.25f);
    // The position's acceleration is 0, giving Stopped, and the rotation acceleration of 0.25
    // turns it to Rotating.
    EXPECT_EQ(object.State(), Rotating);
    EXPECT_FLOAT_EQ(object.Angle(), 1.0f);
}

}  // namespace
}  // namespace TUIO
