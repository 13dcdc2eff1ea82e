#include "platform/files/AtomicFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files/RuntimeDir.h"
#include "testing/TempDir.h"

namespace platform {
namespace {

TEST(AtomicFileTest, ReplacesContentAndLeavesNoTemporaryFile) {
    testing_support::TempDir dir;
    dir.WriteFile("a.xml", "old");
    const std::string path = (dir.path() / "a.xml").string();
    ASSERT_TRUE(WriteFileAtomically(path, "new content"));
    EXPECT_EQ(dir.ReadFile("a.xml"), "new content");
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1);
}

TEST(AtomicFileTest, FailureInMissingFolderReportsAndTouchesNothing) {
    testing_support::TempDir dir;
    std::string error;
    EXPECT_FALSE(WriteFileAtomically((dir.path() / "missing" / "a.xml").string(), "x", &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
}

TEST(RuntimeDirTest, CreatesPrivateFolderAndRejectsOpenOne) {
    testing_support::TempDir dir;
    const std::string wanted = (dir.path() / "rt").string();
    setenv("KORVEX_RUNTIME_DIR", wanted.c_str(), 1);
    std::string error;
    EXPECT_EQ(RuntimeDir(&error), wanted) << error;
    EXPECT_EQ(std::filesystem::status(wanted).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    std::filesystem::permissions(wanted, std::filesystem::perms::others_all, std::filesystem::perm_options::add);
    EXPECT_EQ(RuntimeDir(&error), "");
    EXPECT_NE(error.find("0700"), std::string::npos);
    unsetenv("KORVEX_RUNTIME_DIR");
}

}  // namespace
}  // namespace platform
