/*
 * Checks that ids come out lowest first, that a freed id is reused before the pool grows, and that
 * freeing an out-of-range id changes nothing. Also pins the byte layout of a device info record.
 */
#include "commonlib/detect/screen/TouchIdPool.h"

#include <gtest/gtest.h>

#include "commonlib/detect/screen/DeviceInfoRecord.h"

#include <cstring>

namespace KX_MT_Service {
namespace {

TEST(TouchIdPool, LowestFreeIdAndGrowth) {
    TouchIdPool pool;
    for (int id = 0; id < 64; ++id) {
        ASSERT_EQ(AllocateTouchId(pool), id);
    }
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_TRUE(FreeTouchId(5, pool));
    EXPECT_EQ(AllocateTouchId(pool), 5);
    // Word 0 is full again after reusing 5, so the next id opens word 1.
    EXPECT_EQ(AllocateTouchId(pool), 64);
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_TRUE(FreeTouchId(64, pool));
    EXPECT_EQ(AllocateTouchId(pool), 64);
}

TEST(TouchIdPool, IdsThePoolNeverHeldAreRefused) {
    TouchIdPool pool;
    AllocateTouchId(pool);
    EXPECT_FALSE(FreeTouchId(-1, pool));
    EXPECT_FALSE(FreeTouchId(64, pool));
    EXPECT_FALSE(FreeTouchId(100000, pool));
    // Id 0 is still set and the refused calls added no word.
    EXPECT_EQ(pool, (TouchIdPool{1}));
}

TEST(DeviceInfoRecord, BytesOfTheRecord) {
    const DeviceInfoRecord record = MakeDeviceInfoRecord(0x0201, 0x0403, "ABCDEFGHIJKLMNOPQRS", 0x0412, 0x0018, 7);
    std::uint8_t bytes[32];
    std::memcpy(bytes, &record, sizeof(bytes));
    // Values are laid out low byte first. The serial is cut to 15 characters plus a zero byte, and
    // the fifth argument lands before the fourth.
    const std::uint8_t expected[32] = {32, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 'A', 'B', 'C', 'D', 'E', 'F', 'G',
                                       'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 0,   0x18, 0, 0x12, 0x04, 7, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof(bytes)), 0);
    // Copying the serial stops at the embedded zero byte.
    EXPECT_STREQ(MakeDeviceInfoRecord(0, 0, std::string("KX1\0junk", 8), 0, 0, 0).serial, "KX1");
}

}  // namespace
}  // namespace KX_MT_Service
