#include "commonlib/archive/ArchiveMask.h"

#include <gtest/gtest.h>

#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

TEST(ArchiveMaskTest, MasksTheFirstFourBytesAndRestoresThem) {
    testing_support::TempDir dir;
    dir.WriteFile("a.zip", std::string("PK\x03\x04rest", 8));
    const std::string path = (dir.path() / "a.zip").string();
    ASSERT_TRUE(MaskArchiveHead(path));
    const std::string masked = dir.ReadFile("a.zip");
    ASSERT_EQ(masked.size(), 8u);
    EXPECT_NE(masked.substr(0, 4), std::string("PK\x03\x04", 4));
    EXPECT_EQ(static_cast<std::uint8_t>(masked[0]), 'P' ^ kArchiveHeadMask);
    EXPECT_EQ(masked.substr(4), "rest");
    ASSERT_TRUE(MaskArchiveHead(path));
    EXPECT_EQ(dir.ReadFile("a.zip"), std::string("PK\x03\x04rest", 8));
}

TEST(ArchiveMaskTest, RefusesMissingAndShortFiles) {
    testing_support::TempDir dir;
    EXPECT_FALSE(MaskArchiveHead((dir.path() / "missing").string()));
    dir.WriteFile("short", "PK\x03");
    EXPECT_FALSE(MaskArchiveHead((dir.path() / "short").string()));
    EXPECT_EQ(dir.ReadFile("short"), "PK\x03");
}

}  // namespace
}  // namespace KX_MT_Service
