/*
 * Checks the client encoding against a 1920 x 1080 area offset to (100, 50). There one touch unit
 * is 0.05859375 pixels across and 0.032958984375 down. The tests cover the per-code parameter
 * layouts, the quarter-turn transforms, the `<number>` text, and the touch and point helpers.
 */
#include "service/gesture/vocabulary/GestureClientEncoding.h"

#include <gtest/gtest.h>

#include "service/gesture/vocabulary/GestureRecordTestSupport.h"

namespace KX_MT_Service {
namespace {

// A 1920 x 1080 output area at (100, 50).
ScreenGeometry Area(bool quarterTurn = false) {
    ScreenGeometry g;
    g.areaX = 100;
    g.areaY = 50;
    g.areaWidth = 1920;
    g.areaHeight = 1080;
    g.pixelsPerTouchX = 1920.0 / 32768.0;
    g.pixelsPerTouchY = 1080.0 / 32768.0;
    // The quarter turn sets RotateQuarter for points and SwapExtent for sizes; otherwise the
    // geometry keeps its own transforms.
    if (quarterTurn) {
        g.forwardTransform = RotateQuarter;
        g.inverseTransform = RotateThreeQuarters;
        g.extentTransform = SwapExtent;
    }
    return g;
}

using vocabulary_testing::MakeGesture;

TEST(GestureClientEncoding, ConversionByCode) {
    // Each case gives the record, whether the quarter turn applies, and the expected client code
    // and values. For bigdown, 1000, 2000 map exactly to 158.59375, 115.91796875 with the origin,
    // and the extent 1000, 2000 to 58.59375, 65.91796875 without it. For multidown, code 65 leaves
    // as 53 with its third point first.
    const struct {
        const char* what;
        GestureRecord record;
        bool quarterTurn;
        GestureCode code;
        std::vector<double> params;
    } cases[] = {
        {"down: integer point rule", MakeGesture(1, {16384, 16384}), false, 1, {1060, 590}},
        {"bigdown: exact point and extent", MakeGesture(10, {1000, 2000, 1000, 2000}), false, 10,
         {158.59375, 115.91796875, 58.59375, 65.91796875}},
        {"moveright: point, then the distances as an extent", MakeGesture(17, {16384, 16384, 1000, 2000}), false, 17,
         {1060, 590, 58.59375, 65.91796875}},
        {"multidown: third point first", MakeGesture(65, {1000, 2000, 3000, 4000, 16384, 16384, 5000, 6000}), false, 53,
         {1060, 590, 275, 181, 158, 115, 392, 247}},
        {"splitapart: the distance as a pixel height", MakeGesture(33, {16384, 0.5, 16384, 16384, 0, 0}), false, 33,
         {590, 0.5, 1060, 590, 100, 50}},
        {"rotate: the angle stays", MakeGesture(37, {1.5, 16384, 16384, 0, 0}), false, 37, {1.5, 1060, 590, 100, 50}},
        {"odd last parameter stays", MakeGesture(6, {16384, 16384, 7}), false, 6, {1060, 590, 7}},
        {"quarter turn", MakeGesture(1, {1000, 2000}), true, 1, {1902, 82}},
        {"quarter turn swaps the extent", MakeGesture(17, {1000, 2000, 1000, 2000}), true, 17,
         {1902, 82, 117.1875, 32.958984375}},
        {"no client code", MakeGesture(13, {1, 2}, 1), false, -1, {}},
    };
    for (const auto& c : cases) {
        const GestureRecord converted = ToClientGestureRecord(c.record, Area(c.quarterTurn));
        EXPECT_EQ(converted.code, c.code) << c.what;
        EXPECT_EQ(converted.params, c.params) << c.what;
        // The parameter count is checked against the expected size as well, the empty record for
        // code 13 included.
        EXPECT_EQ(converted.param_count, c.params.size()) << c.what;
    }
    // keep is copied along with the record, while the -1 record for code 13 carries none.
    EXPECT_EQ(ToClientGestureRecord(MakeGesture(7, {1, 1}, 1), Area()).keep, 1) << "keep travels with the record";
    EXPECT_EQ(ToClientGestureRecord(MakeGesture(13, {1, 1}, 1), Area()).keep, 0);
}

TEST(GestureClientEncoding, GestureText) {
    // Code 1 with two values, each printed with six decimals.
    EXPECT_EQ(FormatGestureForClient(MakeGesture(1, {16384, 16384}), Area()),
              "<number>1</number><number>2</number><number>1060.000000</number><number>590.000000</number>");
    // Eight values are stored, but only the first six go out.
    EXPECT_EQ(FormatGestureForClient(MakeGesture(65, {1000, 2000, 3000, 4000, 16384, 16384, 5000, 6000}), Area()),
              "<number>53</number><number>6</number><number>1060.000000</number><number>590.000000</number>"
              "<number>275.000000</number><number>181.000000</number><number>158.000000</number>"
              "<number>115.000000</number>");
    // A code without a client equivalent gives -1 and a count of 0.
    EXPECT_EQ(FormatGestureForClient(MakeGesture(14, {1, 2}), Area()), "<number>-1</number><number>0</number>");
    // Internal code 90 goes out as 128 with no parameters.
    EXPECT_EQ(FormatGestureForClient(MakeGesture(90, {}), Area()), "<number>128</number><number>0</number>");
}

TEST(GestureClientEncoding, TouchesAndPointMapping) {
    // Kind 4 is sent as -1 and kind 1 as 1. The negative id -2 goes out signed.
    EXPECT_EQ(FormatTouchForClient({5, 10, 20, 30, 40, 4}),
              "<number>5</number><number>-1</number><number>10</number><number>20</number><number>30</number>"
              "<number>40</number>");
    EXPECT_EQ(FormatTouchForClient({-2, 1, 2, 3, 4, 1}),
              "<number>-2</number><number>1</number><number>1</number><number>2</number><number>3</number>"
              "<number>4</number>");
    // The size 1000, 2000 becomes 58, 65: truncated, with no origin added.
    ForwardedPoint point{3, 16384, 16384, 1000, 2000};
    MapForwardedPointToPixels(point, Area());
    EXPECT_EQ(point, (ForwardedPoint{3, 1060, 590, 58, 65}));
    const ForwardedPoint a{1, 16384, 16384, 0, 0};
    const ForwardedPoint b{2, 16384 + 171, 16384, 0, 0};  // 10 pixels to the right
    // Exactly 10 pixels passes radius 10 but not 9, so the bound is inclusive.
    EXPECT_TRUE(ForwardedPointsWithinPixels(a, b, 10, Area()));
    EXPECT_FALSE(ForwardedPointsWithinPixels(a, b, 9, Area()));
}

}  // namespace
}  // namespace KX_MT_Service
