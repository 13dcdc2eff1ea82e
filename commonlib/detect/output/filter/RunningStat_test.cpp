/*
 * Checks the trimmed running mean and the width-height averager built on it by feeding known
 * sequences and comparing each output. The averager cases follow one id through down (kind 0),
 * move (1) and up (2): a down only seeds statistics, moves get the trimmed means back, and an up
 * drops them.
 */
#include "commonlib/detect/output/filter/RunningStat.h"

#include <gtest/gtest.h>

#include <cmath>

#include "commonlib/detect/output/filter/WidthHeightAverager.h"

namespace KX_MT_Service {
namespace {

TEST(RunningStat, TrimsTheWindowEndsOnceThreeValuesAreIn) {
    RunningStat stat(20);
    EXPECT_FLOAT_EQ(stat.Update(10), 10);
    EXPECT_FLOAT_EQ(stat.Update(10), 10);
    EXPECT_FLOAT_EQ(stat.Update(50), 10);  // (70 - 10 - 50) / 1
    EXPECT_FLOAT_EQ(stat.Update(20), 15);  // (90 - 10 - 50) / 2
}

TEST(RunningStat, AValueThatLeftTheWindowNoLongerCounts) {
    RunningStat stat(20);
    stat.Update(10);
    stat.Update(10);
    stat.Update(50);
    float last = 0;
    for (int i = 0; i < 20; ++i) {
        last = stat.Update(10);
    }
    // The 50 has left the window: twenty 10s average to 10.
    EXPECT_FLOAT_EQ(last, 10);
}

// Capacities of two or less drop the oldest value as soon as a third arrives, so the window never
// reaches three and every input comes back unchanged.
TEST(RunningStat, ShortWindowsNeverDivideByZero) {
    for (int capacity : {-1, 0, 1, 2}) {
        RunningStat stat(capacity);
        for (float v : {4.0f, 8.0f, 6.0f, 12.0f, 2.0f}) {
            const float out = stat.Update(v);
            EXPECT_TRUE(std::isfinite(out)) << capacity;
            EXPECT_FLOAT_EQ(out, v) << capacity;
        }
    }
}

TEST(WidthHeightAverager, AveragesBetweenDownAndUp) {
    WidthHeightAverager averager;
    averager.Configure(true, 0);  // keeps 20
    float w = 10, h = 100;
    averager.Apply(w, h, 7, 0);
    EXPECT_FLOAT_EQ(w, 10);
    w = 10, h = 100;
    averager.Apply(w, h, 7, 1);
    w = 50, h = 500;
    // Width now holds 10, 10, 50 and trims to (70 - 10 - 50) / 1 = 10; height holds 100, 100, 500
    // and gives 100 the same way.
    averager.Apply(w, h, 7, 1);
    EXPECT_FLOAT_EQ(w, 10);
    EXPECT_FLOAT_EQ(h, 100);
    w = 30, h = 300;
    averager.Apply(w, h, 7, 2);
    EXPECT_FLOAT_EQ(w, 30);
    EXPECT_FALSE(averager.HasStatistics(7));
}

TEST(WidthHeightAverager, OffOrUnknownFingerPassesUnchanged) {
    WidthHeightAverager off;
    float w = 10, h = 20;
    off.Apply(w, h, 1, 0);
    EXPECT_FALSE(off.HasStatistics(1));

    WidthHeightAverager on;
    on.Configure(true, 3);
    w = 33, h = 44;
    // Id 5 had no down, so the move finds no statistics and both sizes pass through.
    on.Apply(w, h, 5, 1);
    EXPECT_FLOAT_EQ(w, 33);
    EXPECT_FLOAT_EQ(h, 44);
}

TEST(WidthHeightAverager, ASecondDownStartsFreshStatistics) {
    WidthHeightAverager averager;
    averager.Configure(true, 20);
    float w = 100, h = 100;
    averager.Apply(w, h, 1, 0);
    averager.Apply(w, h, 1, 1);
    // The up was lost; the next touch with that id must not see the 100s.
    w = 10, h = 10;
    averager.Apply(w, h, 1, 0);
    averager.Apply(w, h, 1, 1);
    w = 10, h = 10;
    // Had the second down kept the old window, width would hold 100, 100, 10, 10 and give (220 -
    // 10 - 100) / 2 = 55 rather than 10.
    averager.Apply(w, h, 1, 1);
    EXPECT_FLOAT_EQ(w, 10);
}

}  // namespace
}  // namespace KX_MT_Service
