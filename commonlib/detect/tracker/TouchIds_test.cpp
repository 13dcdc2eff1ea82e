/*
 * Checks that ids are handed out lowest first, that the bitmap grows, and that freed ids are
 * reused in ascending order.
 */
#include "commonlib/detect/tracker/TouchIds.h"

#include <gtest/gtest.h>

namespace touchlib {
namespace {

TEST(TouchIds, LowestFreeIdAndGrowth) {
    TouchIdBitmap bitmap;
    for (std::int32_t expected = 0; expected < 130; ++expected) {
        EXPECT_EQ(AllocateTouchId(bitmap), expected);
    }
    // Ids 0 to 129 need three words: 0 to 63, 64 to 127, and 128 to 129.
    EXPECT_EQ(bitmap.size(), 3u);
    FreeTouchId(65, bitmap);
    FreeTouchId(3, bitmap);
    EXPECT_EQ(AllocateTouchId(bitmap), 3);
    EXPECT_EQ(AllocateTouchId(bitmap), 65);
    // With 3 and 65 refilled, the lowest free id is the next new one, 130.
    EXPECT_EQ(AllocateTouchId(bitmap), 130);
    FreeTouchId(5000, bitmap);
    FreeTouchId(-1, bitmap);
    EXPECT_EQ(bitmap.size(), 3u);
}

}  // namespace
}  // namespace touchlib
