/*
 * Checks the exact bytes of a reply head, the fixed sizes and contents of the version and
 * parameter replies, and that the matrix check catches each non-finite value.
 */
#include "service/core/ControlProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace KX_MT_Service {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MessageBuilderTest, BuildsReplyHeadInWireForm) {
    const Bytes reply = BuildControlReplyHead("Rescale", u"S1", 1).Int32(0x01020304).Data();
    // Name and NUL, the UTF-16 serial with its two-byte NUL, then 1 and 0x01020304 as
    // little-endian int32 values.
    const Bytes expected = {'R', 'e', 's', 'c', 'a', 'l', 'e', 0, 'S', 0, '1', 0, 0, 0, 1, 0, 0, 0, 4, 3, 2, 1};
    EXPECT_EQ(reply, expected);
}

TEST(MessageBuilderTest, VersionAndParamRepliesHaveTheirFixedSizes) {
    const Bytes version = BuildVersionReply();
    // 11 bytes of "GetVersion" and its NUL, plus the 136-byte block.
    ASSERT_EQ(version.size(), 147u);
    const Bytes head = {'G', 'e', 't', 'V', 'e', 'r', 's', 'i', 'o', 'n', 0, 20, 0, 0, 0, 4, 0, 0, 0,
                        0x1C, 0x05, 0, 0, 1, 0, 0, 0, 0xD4, 0x23, 0, 0};
    EXPECT_EQ(Bytes(version.begin(), version.begin() + 31), head);
    EXPECT_TRUE(std::all_of(version.begin() + 31, version.end(), [](std::uint8_t b) { return b == 0; }));

    ServiceSettings settings;
    settings.size = 96;
    settings.fps = -1;
    const Bytes param = BuildParamReply(settings);
    // 9 bytes of "GetParam" and its NUL, 96 of packed settings and 40 of padding; size is the
    // first packed byte, and fps, -1, puts 0xFF at packed offset 80.
    ASSERT_EQ(param.size(), 145u);
    EXPECT_EQ(param[9], 96);
    EXPECT_EQ(param[9 + 80], 0xFF);
    EXPECT_TRUE(std::all_of(param.end() - 40, param.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(WireMatrixTest, NonFiniteElementsAreFound) {
    WireMatrix matrix{};
    // An all-zero matrix counts as finite; each bad value is tried alone in the last element.
    EXPECT_TRUE(AllFinite(matrix));
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        WireMatrix copy = matrix;
        copy[15] = bad;
        EXPECT_FALSE(AllFinite(copy));
    }
}

}  // namespace
}  // namespace KX_MT_Service
