/*
 * Checks that masking changes only the first 4 bytes, that masking twice restores them, and that
 * short input is refused unchanged.
 */
#include "commonlib/archive/ArchiveMask.h"

#include <gtest/gtest.h>

namespace KX_MT_Service {
namespace {

TEST(ArchiveMaskTest, MasksTheFirstFourBytesAndRestoresThem) {
    // The length is given explicitly, so all 8 bytes, including \x03 and \x04, are taken as
    // written.
    const std::string plain("PK\x03\x04rest", 8);
    std::string bytes = plain;
    ASSERT_TRUE(MaskArchiveHead(bytes));
    ASSERT_EQ(bytes.size(), 8u);
    EXPECT_NE(bytes.substr(0, 4), plain.substr(0, 4));
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[0]), 'P' ^ kArchiveHeadMask);
    EXPECT_EQ(bytes.substr(4), "rest");
    // A second mask restores the original bytes.
    ASSERT_TRUE(MaskArchiveHead(bytes));
    EXPECT_EQ(bytes, plain);
}

TEST(ArchiveMaskTest, RefusesShortArchives) {
    // Both the empty string and a 3-byte string return false and stay as they were.
    for (std::string bytes : {std::string(), std::string("PK\x03")}) {
        const std::string before = bytes;
        EXPECT_FALSE(MaskArchiveHead(bytes));
        EXPECT_EQ(bytes, before);
    }
}

}  // namespace
}  // namespace KX_MT_Service
