/*
 * Tests the converter in both directions: plain scaling with truncation, saturation of peer values
 * beyond the int range, and how changing the coordinate mode swaps the rotated and the plain
 * conversions under a quarter-turn rotation.
 */
#include "service/tuio/CoordinateConverter.h"

#include <gtest/gtest.h>

#include <limits>

namespace KX_MT_Service {
namespace {

// The display turned by 90 degrees, in the square touch space.
DisplayRotation Quarter() {
    return {[](std::int32_t& x, std::int32_t& y) {
                // toDisplay maps (x, y) to (32768 - y, x), so (1000, 2000) becomes (30768, 1000);
                // fromDisplay below maps that back to (1000, 2000).
                const double nx = 32768.0 - y, ny = x;
                x = static_cast<std::int32_t>(nx);
                y = static_cast<std::int32_t>(ny);
            },
            [](std::int32_t& x, std::int32_t& y) {
                const double nx = y, ny = 32768.0 - x;
                x = static_cast<std::int32_t>(nx);
                y = static_cast<std::int32_t>(ny);
            }};
}

TEST(CoordinateConverterTest, UnrotatedScalesBothWaysWithTruncation) {
    CoordinateConverter converter;
    float fx, fy;
    converter.ToNormalised(16384, 32768, fx, fy);
    EXPECT_FLOAT_EQ(fx, 0.5f);
    EXPECT_FLOAT_EQ(fy, 1.0f);
    std::int32_t x, y;
    converter.ToTouch(0.25f, 0.75f, x, y);
    EXPECT_EQ(x, 8192);
    EXPECT_EQ(y, 24576);
    // 0.99999 scales to 32767.67 and 0.00001 to 0.33; both truncate.
    converter.ToTouch(0.99999f, 0.00001f, x, y);
    EXPECT_EQ(x, 32767);
    EXPECT_EQ(y, 0);
}

TEST(CoordinateConverterTest, PeerValuesBeyondTheIntRangeSaturateAndNanReadsAsZero) {
    CoordinateConverter converter;
    const float infinity = std::numeric_limits<float>::infinity();
    const struct {
        float in;
        std::int32_t out;
    } cases[] = {
        {1e30f, std::numeric_limits<std::int32_t>::max()},
        {-1e30f, std::numeric_limits<std::int32_t>::min()},
        {infinity, std::numeric_limits<std::int32_t>::max()},
        {-infinity, std::numeric_limits<std::int32_t>::min()},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-0.5f, -16384},
        {1.5f, 49152},
    };
    for (const auto& c : cases) {
        // Values outside 0..1 are not clamped to the touch space, so -0.5 and 1.5 only scale. The
        // -7 starting values show that each call writes both outputs.
        std::int32_t x = -7, y = -7;
        converter.ToTouch(c.in, 0.5f, x, y);
        EXPECT_EQ(x, c.out) << c.in;
        EXPECT_EQ(y, 16384);
    }
}

TEST(CoordinateConverterTest, ModeZeroRotatesAndModeOneOnlyScales) {
    CoordinateConverter converter(Quarter());
    float fx, fy;
    converter.ToNormalised(1000, 2000, fx, fy);
    EXPECT_FLOAT_EQ(fx, 30768 / 32768.0f);
    EXPECT_FLOAT_EQ(fy, 1000 / 32768.0f);
    std::int32_t x, y;
    converter.ToTouch(fx, fy, x, y);
    EXPECT_EQ(x, 1000);
    EXPECT_EQ(y, 2000);

    // Mode 1 drops the rotation, so 1000 maps straight to 1000/32768 rather than to the rotated
    // 30768/32768.
    converter.SetCoordinateMode(1);
    EXPECT_EQ(converter.Mode(), 1);
    converter.ToNormalised(1000, 2000, fx, fy);
    EXPECT_FLOAT_EQ(fx, 1000 / 32768.0f);

    // An unknown mode is stored but keeps the conversions of the mode before.
    converter.SetCoordinateMode(5);
    EXPECT_EQ(converter.Mode(), 5);
    converter.ToNormalised(1000, 2000, fx, fy);
    EXPECT_FLOAT_EQ(fx, 1000 / 32768.0f);
    // Going back to mode 0 reinstalls the rotating conversions, because the stored mode 5 differs
    // from 0.
    converter.SetCoordinateMode(0);
    converter.ToNormalised(1000, 2000, fx, fy);
    EXPECT_FLOAT_EQ(fx, 30768 / 32768.0f);
}

}  // namespace
}  // namespace KX_MT_Service
