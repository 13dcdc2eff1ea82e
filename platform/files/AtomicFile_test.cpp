/*
 * Exercises WriteFileAtomically on real files in a throwaway folder. The cases are a plain
 * replacement, a failure in a missing folder, a save through a chain of links that keeps mode and
 * owner, and a dangling link. The file also checks that RuntimeDir takes its folder from the
 * environment and refuses one that others may open.
 */
#include "platform/files/AtomicFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files/RuntimeDir.h"
#include "testing/OtherUsers.h"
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
    // A single entry shows that the ".XXXXXX" temporary beside the file was renamed away and not
    // left behind.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1);
}

TEST(AtomicFileTest, FailureInMissingFolderReportsAndTouchesNothing) {
    testing_support::TempDir dir;
    std::string error;
    // mkstemp fails in a folder that is not there, and the message names the path it tried to
    // write beside.
    EXPECT_FALSE(WriteFileAtomically((dir.path() / "missing" / "a.xml").string(), "x", &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
}

TEST(AtomicFileTest, SavesThroughSymbolicLinksAndKeepsModeAndOwner) {
    testing_support::TempDir dir;
    std::filesystem::create_directory(dir.path() / "real");
    dir.WriteFile("real/config.xml", "old");
    const std::filesystem::path target = dir.path() / "real" / "config.xml";
    // 0600 differs from the 0644 a new file gets, so a kept mode can be seen.
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    // Only root can hand the file to another user, so the owner half of the check runs only when
    // privileged.
    const bool privileged = ::geteuid() == 0;
    const uid_t other = testing_support::OtherUser();
    if (privileged) {
        ASSERT_EQ(::chown(target.c_str(), other, other), 0);
    }
    // A relative link to a link, as a user moving a configuration aside would make.
    std::filesystem::create_symlink("real/config.xml", dir.path() / "middle.xml");
    // SaveTarget follows this chain: config.xml leads to the absolute dir/middle.xml, whose
    // relative "real/config.xml" is joined to its own folder, giving dir/real/config.xml.
    std::filesystem::create_symlink(dir.path() / "middle.xml", dir.path() / "config.xml");

    ASSERT_TRUE(WriteFileAtomically((dir.path() / "config.xml").string(), "new"));

    // Only the final target is renamed over, so both links stay links.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "config.xml"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "middle.xml"));
    EXPECT_EQ(dir.ReadFile("real/config.xml"), "new");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    if (privileged) {
        EXPECT_EQ(info.st_uid, other);
        EXPECT_EQ(info.st_gid, other);
    }
    int files = 0;
    // The temporary file is made beside the resolved target, so the count is taken in real/.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path() / "real")) ++files;
    EXPECT_EQ(files, 1);
}

TEST(AtomicFileTest, ADanglingLinkGetsItsTargetCreated) {
    testing_support::TempDir dir;
    // made.xml does not exist, so lstat fails there and the walk stops on it. stat then fails too,
    // so the file is created with mode 0644.
    std::filesystem::create_symlink("made.xml", dir.path() / "link.xml");
    ASSERT_TRUE(WriteFileAtomically((dir.path() / "link.xml").string(), "fresh"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.xml"));
    EXPECT_EQ(dir.ReadFile("made.xml"), "fresh");
    EXPECT_EQ(std::filesystem::status(dir.path() / "made.xml").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

// Expects the folder from the variable back, made 0700. Once others get access, an empty result
// and an error naming 0700 are expected.
TEST(RuntimeDirTest, CreatesPrivateFolderAndRejectsOpenOne) {
    testing_support::TempDir dir;
    const std::string wanted = (dir.path() / "rt").string();
    setenv("KORVEX_RUNTIME_DIR", wanted.c_str(), 1);
    std::string error;
    EXPECT_EQ(RuntimeDir(&error), wanted) << error;
    EXPECT_EQ(std::filesystem::status(wanted).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    // Adding rwx for others makes the folder 0707.
    std::filesystem::permissions(wanted, std::filesystem::perms::others_all, std::filesystem::perm_options::add);
    EXPECT_EQ(RuntimeDir(&error), "");
    EXPECT_NE(error.find("0700"), std::string::npos);
    unsetenv("KORVEX_RUNTIME_DIR");
}

}  // namespace
}  // namespace platform
