/*
 * Checks the rotate, reorder and transform steps against each other at all four orientations.
 * FramePointsUnder models a perfect touch: it undoes the display's turn on each shown target and
 * gives the frame coordinate a touch there would report. The results are fed through
 * ApplyPointOrder and ComputeCalibrationTransform. The remaining tests check a scale, a fit
 * through four measured points, and the rejection of degenerate points.
 */
#include "panel/calibration/CalibrationPoints.h"

#include <gtest/gtest.h>

#include "panel/calibration/CalibrationTestSupport.h"

namespace KX_MT_Service {
namespace {

using calibration_testing::ExpectIdentity;

// The frame point under a target shown on a display turned by `orientation`:
// the display's turn undone.
CalibrationPoints FramePointsUnder(const CalibrationPoints& shown, int orientation) {
    // Inverse of the rotation applied to the targets: orientation 1 maps shown (x, y) to frame (y,
    // 32768 - x). Orientation 3 maps it to (32768 - y, x), and orientation 2 mirrors both axes.
    CalibrationPoints frame{};
    for (int k = 0; k < 4; ++k) {
        const std::int32_t x = shown[2 * k], y = shown[2 * k + 1];
        std::int32_t fx = x, fy = y;
        if (orientation == 1) {
            fx = y;
            fy = kTouchFullScale - x;
        } else if (orientation == 2) {
            fx = kTouchFullScale - x;
            fy = kTouchFullScale - y;
        } else if (orientation == 3) {
            fx = kTouchFullScale - y;
            fy = x;
        }
        frame[2 * k] = fx;
        frame[2 * k + 1] = fy;
    }
    return frame;
}

struct RotationCase {
    int orientation;
    CalibrationPoints shown;
};

TEST(CalibrationPoints, PerfectTouchesUnderTheShownTargetsGiveTheIdentityAtEveryRotation) {
    // The default targets are symmetric, so orientations 0 and 2 show the same list, and so do 1
    // and 3; only the reordering differs.
    const RotationCase cases[] = {
        {0, {8192, 8192, 24576, 8192, 8192, 24576, 24576, 24576}},
        {1, {24576, 24576, 8192, 24576, 24576, 8192, 8192, 8192}},
        {2, {8192, 8192, 24576, 8192, 8192, 24576, 24576, 24576}},
        {3, {24576, 24576, 8192, 24576, 24576, 8192, 8192, 8192}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        const CalibrationPoints shown = RotateTargetsForDisplay(kDefaultCalibrationPoints, c.orientation);
        EXPECT_EQ(shown, c.shown);
        const CalibrationPoints touches = FramePointsUnder(shown, c.orientation);
        const CalibrationPoints slots = ApplyPointOrder(touches, PointOrderForOrientation(c.orientation));
        // With touches exactly under the shown targets, the reordered slots must equal the
        // unrotated targets, which makes the transform the identity.
        EXPECT_EQ(slots, kDefaultCalibrationPoints);
        const auto matrix = ComputeCalibrationTransform(slots, kDefaultCalibrationPoints);
        ASSERT_TRUE(matrix.has_value());
        ExpectIdentity(*matrix);
    }
}

TEST(CalibrationPoints, AsymmetricTargetsKeepTheirCornersThroughRotationAndOrder) {
    // Every corner has different coordinates, so a wrong permutation or rotation cannot give back
    // the same list by symmetry.
    const CalibrationPoints targets{4000, 5000, 28000, 6000, 3000, 27000, 29000, 26000};
    for (int orientation = 0; orientation < 4; ++orientation) {
        SCOPED_TRACE(orientation);
        const CalibrationPoints touches = FramePointsUnder(RotateTargetsForDisplay(targets, orientation), orientation);
        EXPECT_EQ(ApplyPointOrder(touches, PointOrderForOrientation(orientation)), targets);
    }
}

TEST(CalibrationPoints, UnknownOrientationLeavesTargetsAndOrderAsTheyAre) {
    const CalibrationPoints targets{1, 2, 3, 4, 5, 6, 7, 8};
    // Orientation 7 and -1 both fall outside 0..3.
    EXPECT_EQ(RotateTargetsForDisplay(targets, 7), targets);
    EXPECT_EQ(PointOrderForOrientation(-1), (CalibrationPointOrder{0, 1, 2, 3}));
}

TEST(CalibrationPoints, MeasuredInnerSquareOntoFullSquareScalesByTwoAboutTheCentre) {
    // The inner square at 8192..24576 stretched to 0..32768: its corner 8192 maps to 0, and the
    // centre 16384 stays where it is.
    const auto matrix =
        ComputeCalibrationTransform(kDefaultCalibrationPoints, {0, 0, 32768, 0, 0, 32768, 32768, 32768});
    ASSERT_TRUE(matrix.has_value());
    double x = 0, y = 0;
    ASSERT_TRUE(ApplyMatrix(*matrix, 8192, 8192, x, y));
    EXPECT_NEAR(x, 0.0, 1e-6);
    EXPECT_NEAR(y, 0.0, 1e-6);
    ASSERT_TRUE(ApplyMatrix(*matrix, 16384, 16384, x, y));
    EXPECT_NEAR(x, 16384.0, 1e-6);
    EXPECT_NEAR(y, 16384.0, 1e-6);
}

TEST(CalibrationPoints, MeasuredTouchesAreCarriedOntoTheExpectedPoints) {
    // Slightly off measurements; the transform must map each of the four exactly onto its default
    // target.
    const CalibrationPoints measured{8200, 8190, 24570, 8195, 8205, 24580, 24566, 24571};
    const auto matrix = ComputeCalibrationTransform(measured, kDefaultCalibrationPoints);
    ASSERT_TRUE(matrix.has_value());
    for (int k = 0; k < 4; ++k) {
        double x = 0, y = 0;
        ASSERT_TRUE(ApplyMatrix(*matrix, measured[2 * k], measured[2 * k + 1], x, y));
        EXPECT_NEAR(x, kDefaultCalibrationPoints[2 * k], 1e-6);
        EXPECT_NEAR(y, kDefaultCalibrationPoints[2 * k + 1], 1e-6);
    }
}

TEST(CalibrationPoints, DegenerateMeasuredOrExpectedPointsGiveNoTransform) {
    // The first three points lie on the line x = y, and the all-same set has no area; both must
    // give no transform, whichever side they are on.
    const CalibrationPoints collinear{1000, 1000, 2000, 2000, 3000, 3000, 9000, 1000};
    const CalibrationPoints allSame{5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000};
    EXPECT_FALSE(ComputeCalibrationTransform(collinear, kDefaultCalibrationPoints).has_value());
    EXPECT_FALSE(ComputeCalibrationTransform(kDefaultCalibrationPoints, allSame).has_value());
}

}  // namespace
}  // namespace KX_MT_Service
