/*
 * Tests how the runtime folder is chosen from the environment and how it is opened, made and
 * refused. The choice alone is checked as a table of variables; then come the fallback under a
 * temporary home, a session folder of each owner and mode, and a folder named by
 * KORVEX_RUNTIME_DIR reached through folders and links of this user or another. Cases that give
 * folders or links to another user run only when CanActAsOtherUser allows. Each refusal is checked
 * by its exact line and by an empty folder where nothing may be made.
 */
#include "platform/files/RuntimeDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <map>
#include <string>

#include "testing/EnvironmentOf.h"
#include "testing/FileTree.h"
#include "testing/ScopedVariables.h"
#include "testing/TempDir.h"
#include "testing/UserSockets.h"

namespace platform {
namespace {

using testing_support::EnvironmentOf;

TEST(RuntimeDirTest, ChoosesTheConfiguredFolderElseTheSessionsElseOneUnderTheHome) {
    const struct {
        const char* what;
        std::map<std::string, std::string> variables;
        std::string chosen;
    } cases[] = {
        {"own variable first",
         {{"KORVEX_RUNTIME_DIR", "/r"}, {"XDG_RUNTIME_DIR", "/run/user/7"}, {"HOME", "/home/u"}},
         "/r"},
        {"own variable in one form", {{"KORVEX_RUNTIME_DIR", "//a/./b/c/../r/"}}, "/a/b/r"},
        {"relative own variable in one form", {{"KORVEX_RUNTIME_DIR", "../work/./rt2/../rt"}}, "../work/rt"},
        {"session folder", {{"XDG_RUNTIME_DIR", "/run/user/7"}, {"HOME", "/home/u"}}, "/run/user/7/korvex"},
        {"relative session folder ignored", {{"XDG_RUNTIME_DIR", "run"}, {"HOME", "/home/u"}},
         "/home/u/.local/state/korvex/runtime"},
        {"no session: under the home", {{"HOME", "/home/u"}}, "/home/u/.local/state/korvex/runtime"},
        {"no session: under the state folder", {{"HOME", "/home/u"}, {"XDG_STATE_HOME", "/s"}},
         "/s/korvex/runtime"},
    };
    // In the second case the doubled '/', the "." and "c/.." fall away and the final '/' is
    // dropped, giving "/a/b/r". In the relative case only "." and "rt2/.." fall away, so the
    // leading ".." stays. XDG_RUNTIME_DIR "run" is passed over because ChooseRuntimeDir takes it
    // only when it starts with '/'.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ChooseRuntimeDir(EnvironmentOf(c.variables), 7), c.chosen);
    }
    // With no variables, ChooseRuntimeDir returns empty only when StateHome finds no home for uid
    // 4000000000.
    EXPECT_EQ(ChooseRuntimeDir(EnvironmentOf({}), 4000000000u), "") << "no variable and no home";
}

class RuntimeDirFallbackTest : public ::testing::Test {
protected:
    // Clears both runtime variables and XDG_STATE_HOME so the choice falls to HOME, which names a
    // path each test makes or fills itself.
    void SetUp() override {
        variables_.Set("KORVEX_RUNTIME_DIR", std::nullopt);
        variables_.Set("XDG_RUNTIME_DIR", std::nullopt);
        variables_.Set("XDG_STATE_HOME", std::nullopt);
        variables_.Set("HOME", home_);
    }
    std::string Fallback() const { return home_ + "/.local/state/korvex/runtime"; }

    // dir_ is declared before home_ so it exists when home_ is built from its path.
    testing_support::TempDir dir_;
    const std::string home_ = dir_.str() + "home";
    testing_support::ScopedVariables variables_;
};

// Without a session folder the runtime folder lies in the user's home, made
// private from the home down, where no other user can make it first.
TEST_F(RuntimeDirFallbackTest, IsMadePrivateUnderTheHome) {
    // Only the home exists; RuntimeDir makes .local, the state folders and runtime below it, and
    // the loop checks that .local, korvex and runtime are 0700. The second call finds runtime
    // already there and takes it as it is.
    std::filesystem::create_directory(home_);
    std::string error;
    EXPECT_EQ(RuntimeDir(&error), Fallback()) << error;
    for (const std::string& folder : {home_ + "/.local", home_ + "/.local/state/korvex", Fallback()}) {
        struct stat status {};
        ASSERT_EQ(::stat(folder.c_str(), &status), 0) << folder;
        EXPECT_EQ(status.st_mode & 07777, 0700u) << folder;
    }
    EXPECT_EQ(RuntimeDir(&error), Fallback()) << "used again as it is";
}

// A folder another user made or holds is never used, whatever its mode; the
// reason names the folder and the owner.
TEST_F(RuntimeDirFallbackTest, AFolderOfAnotherUserIsRefused) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "needs root to give a folder to another user";
    // Mode 0700 shows the refusal is by owner alone: MakeRuntimeFolder names the other owner
    // whatever the mode.
    std::filesystem::create_directories(Fallback());
    ::chmod(Fallback().c_str(), 0700);
    ASSERT_EQ(::chown(Fallback().c_str(), testing_support::OtherUser(), testing_support::OtherUser()), 0);
    std::string error;
    EXPECT_EQ(RuntimeDir(&error), "");
    EXPECT_EQ(error, Fallback() + " is not a folder of this user (it belongs to uid " +
                         std::to_string(testing_support::OtherUser()) + ")");
}

TEST_F(RuntimeDirFallbackTest, ALinkOrAnOpenFolderIsRefused) {
    // The state folders are made first, so the walk reaches runtime itself and the refusal comes
    // from MakeRuntimeFolder.
    std::filesystem::create_directories(home_ + "/.local/state/korvex");
    std::filesystem::create_directory(dir_.str() + "elsewhere");
    ::chmod((dir_.str() + "elsewhere").c_str(), 0700);
    // The link's target is 0700, so only the link itself is refused: the open with O_NOFOLLOW
    // fails with ELOOP.
    std::filesystem::create_directory_symlink(dir_.str() + "elsewhere", Fallback());
    std::string error;
    EXPECT_EQ(RuntimeDir(&error), "");
    EXPECT_EQ(error, Fallback() + " is not a folder of this user (it is a link or a file)");

    // A real folder at the name that is open to others is refused by its mode, which ModeText
    // prints as four octal digits.
    std::filesystem::remove(Fallback());
    std::filesystem::create_directory(Fallback());
    ::chmod(Fallback().c_str(), 0755);
    EXPECT_EQ(RuntimeDir(&error), "");
    EXPECT_EQ(error, Fallback() + " may be entered by other users (mode must be 0700, it is 0755)");
}

TEST_F(RuntimeDirFallbackTest, AHomeThatCannotHoldItIsSaid) {
    // With home a plain file, the state folder cannot be made below it. That failure is not a
    // refusal, so WayProblem puts "no runtime folder: " before it, and the line names the home.
    dir_.WriteFile("home", "not a folder");
    std::string error;
    EXPECT_EQ(RuntimeDir(&error), "");
    // rfind from position 0 tests that the error starts with the prefix.
    EXPECT_EQ(error.rfind("no runtime folder: ", 0), 0u) << error;
    EXPECT_NE(error.find(home_), std::string::npos) << error;
}

// $XDG_RUNTIME_DIR holds the runtime folder only when it is the user's and
// no one else may write to it; otherwise one line says why and nothing is made in it.
TEST(RuntimeBaseTest, ASessionFolderOthersMayWriteOrOfAnotherUserIsRefused) {
    testing_support::TempDir dir;
    const std::string base = dir.str() + "session";
    const struct {
        const char* what;
        uid_t owner;
        mode_t mode;
        std::string error;  // "": used
    } cases[] = {
        {"the user's", ::geteuid(), 0700, ""},
        {"another user's, open to all", testing_support::OtherUser(), 01777,
         base + " (XDG_RUNTIME_DIR) is not a folder of this user (it belongs to uid " +
             std::to_string(testing_support::OtherUser()) + ")"},
        {"the user's, the group may write", ::geteuid(), 0770,
         base + " (XDG_RUNTIME_DIR) may be written by other users (it is mode 0770)"},
        {"the user's, open to all", ::geteuid(), 01777,
         base + " (XDG_RUNTIME_DIR) may be written by other users (it is mode 1777)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases owned by another user need chown rights and are passed over without them.
        if (c.owner != ::geteuid() && !testing_support::CanActAsOtherUser()) continue;
        // Each case builds the session folder anew, so no mode or owner of an earlier case is
        // left.
        std::filesystem::remove_all(base);
        std::filesystem::create_directory(base);
        ASSERT_EQ(::chmod(base.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(base.c_str(), c.owner, c.owner), 0);
        testing_support::ScopedVariables variables;
        variables.Set("KORVEX_RUNTIME_DIR", std::nullopt);
        variables.Set("XDG_RUNTIME_DIR", base);
        std::string error;
        // In the other user's case the walk refuses the folder, and stat then finds an owner that
        // is neither this user nor root, so the line names that owner; mode 01777 prints as 1777.
        const std::string dir = RuntimeDir(&error);
        if (c.error.empty()) {
            EXPECT_EQ(dir, base + "/korvex") << error;
            continue;
        }
        EXPECT_EQ(dir, "");
        EXPECT_EQ(error, c.error);
        // A refused base returns before MakeRuntimeFolder, so no korvex folder appears.
        EXPECT_TRUE(std::filesystem::is_empty(base)) << "nothing made in it";
    }
}

// The session folder is walked to as every base is: a link of another user on
// the way refuses it, and nothing is made where that link leads.
TEST(RuntimeBaseTest, ASessionFolderReachedThroughAnotherUsersLinkIsRefusedAndNothingMadeBehindIt) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "making another user's link needs root";
    testing_support::TempDir dir;
    const std::string system = dir.str() + "system";
    std::filesystem::create_directory(system);
    ASSERT_EQ(::chmod(system.c_str(), 0755), 0);
    const struct {
        const char* what;
        std::string base;
        std::string line;
    } cases[] = {
        {"the link itself", dir.str() + "link",
         "the session folder (XDG_RUNTIME_DIR) " + dir.str() + "link is reached through the link " + dir.str() +
             "link, which belongs to uid " + std::to_string(testing_support::OtherUser()) +
             ": nothing is written there"},
        {"a folder not yet there behind it", dir.str() + "link/session",
         "the session folder (XDG_RUNTIME_DIR) " + dir.str() + "link/session is reached through the link " +
             dir.str() + "link, which belongs to uid " + std::to_string(testing_support::OtherUser()) +
             ": nothing is written there"},
    };
    // The link leads to a folder of this user, root here; only the link belongs to the other user.
    std::filesystem::create_directory_symlink(system, dir.str() + "link");
    ASSERT_EQ(::lchown((dir.str() + "link").c_str(), testing_support::OtherUser(), testing_support::OtherUser()), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::ScopedVariables variables;
        variables.Set("KORVEX_RUNTIME_DIR", std::nullopt);
        variables.Set("XDG_RUNTIME_DIR", c.base);
        std::string error;
        // For the link itself, stat follows it to a folder of root; for the path behind it, stat
        // fails. So in both cases OpenRuntimeBase gives the walk's own line.
        EXPECT_EQ(RuntimeDir(&error), "");
        EXPECT_EQ(error, c.line);
        // The session folder behind the link is never made in system.
        EXPECT_TRUE(std::filesystem::is_empty(system)) << "nothing made where the link leads";
    }
}

// The folder KORVEX_RUNTIME_DIR names is walked to as every base is: in a
// folder of another user (one they may move it out of) or through their link
// it is refused with a base's line, and nothing is made there.
TEST(NamedRuntimeFolderTest, OneInAnotherUsersFolderOrThroughTheirLinkIsRefusedAndNothingMadeThere) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "giving folders and links to another user needs root";
    testing_support::TempDir dir;
    const std::string theirs = dir.str() + "theirs";
    const std::string mine = dir.str() + "mine";
    const std::string link = dir.str() + "link";
    const std::string other = std::to_string(testing_support::OtherUser());
    std::filesystem::create_directory(theirs);
    std::filesystem::create_directory(mine);
    ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
    ASSERT_EQ(::chown(theirs.c_str(), testing_support::OtherUser(), testing_support::OtherUser()), 0);
    ASSERT_EQ(::chmod(mine.c_str(), 0700), 0);
    std::filesystem::create_directory_symlink(mine, link);
    ASSERT_EQ(::lchown(link.c_str(), testing_support::OtherUser(), testing_support::OtherUser()), 0);
    // Builds a base's refusal line, which reaches `error` without the "no runtime folder: "
    // prefix, since WayProblem passes refusals as they stand.
    const auto refused = [](const std::string& dir, const std::string& why) {
        return "the runtime folder (KORVEX_RUNTIME_DIR) " + dir + why + ": nothing is written there";
    };
    const struct {
        const char* what;
        std::string dir;
        std::string line;
        std::string untouched;  // the folder where nothing may be made
    } cases[] = {
        {"in their open folder", theirs + "/run",
         refused(theirs + "/run", " lies in " + theirs + ", which belongs to uid " + other), theirs},
        {"deeper in their open folder", theirs + "/a/b/run",
         refused(theirs + "/a/b/run", " lies in " + theirs + ", which belongs to uid " + other), theirs},
        {"their open folder itself", theirs, refused(theirs, " belongs to uid " + other), theirs},
        {"through their link", link + "/run",
         refused(link + "/run", " is reached through the link " + link + ", which belongs to uid " + other), mine},
        {"their link itself", link,
         refused(link, " is reached through the link " + link + ", which belongs to uid " + other), mine},
    };
    // The deeper case shows that a and b are not made in their folder before the refusal. The link
    // cases show that nothing is made in mine, where the link leads.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::ScopedVariables variables;
        variables.Set("KORVEX_RUNTIME_DIR", c.dir);
        std::string error;
        // Every case is refused by OpenBaseFolder's walk, before the runtime folder's own mode
        // check, even the link to mine, which is 0700.
        EXPECT_FALSE(OpenRuntimeFolder(&error));
        EXPECT_EQ(error, c.line);
        EXPECT_TRUE(std::filesystem::is_empty(c.untouched)) << "nothing made there";
    }
}

// The user's own ways to the folder KORVEX_RUNTIME_DIR names are taken as
// they are (a link of the user's, missing folders made 0700), and the folder
// itself is held to the runtime folder's own rule, in its own words.
TEST(NamedRuntimeFolderTest, TheUsersOwnWayIsTakenAndTheFolderKeepsItsOwnRule) {
    testing_support::TempDir dir;
    const std::string mine = dir.str() + "mine";
    std::filesystem::create_directory(mine);
    // mine is 0755, so reached as the folder itself it fails the runtime rule, while a folder made
    // inside it is made 0700.
    ASSERT_EQ(::chmod(mine.c_str(), 0755), 0);
    std::filesystem::create_directory_symlink(mine, dir.str() + "link");
    std::filesystem::create_directory(dir.str() + "open");
    ASSERT_EQ(::chmod((dir.str() + "open").c_str(), 0755), 0);
    const struct {
        const char* what;
        std::string dir;
        std::string line;  // "": used
    } cases[] = {
        {"missing folders below the user's", dir.str() + "new/run", ""},
        {"through the user's own link", dir.str() + "link/run", ""},
        {"the user's own link itself, to a folder others may enter", dir.str() + "link",
         dir.str() + "link may be entered by other users (mode must be 0700, it is 0755)"},
        {"a folder of the user's others may enter", dir.str() + "open",
         dir.str() + "open may be entered by other users (mode must be 0700, it is 0755)"},
        {"a file", dir.str() + "file", "no runtime folder: the runtime folder (KORVEX_RUNTIME_DIR) " + dir.str() +
                                           "file cannot be made: Not a directory"},
    };
    // The file is written after the table, which holds only paths, and before any case looks at
    // it.
    dir.WriteFile("file", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::ScopedVariables variables;
        variables.Set("KORVEX_RUNTIME_DIR", c.dir);
        std::string error;
        const std::optional<ConfinedFolder> folder = OpenRuntimeFolder(&error);
        // `error` is left empty when the folder is used.
        EXPECT_EQ(error, c.line);
        if (!c.line.empty()) {
            EXPECT_FALSE(folder);
            continue;
        }
        ASSERT_TRUE(folder);
        // Path is the named text, not the folder the link leads to.
        EXPECT_EQ(folder->Path(), c.dir);
        struct stat info {};
        ASSERT_EQ(::fstat(folder->Fd(), &info), 0);
        // The folders made for "new/run" and "link/run" are 0700 on the descriptor held.
        EXPECT_EQ(info.st_mode & 07777, 0700u);
    }
    // new did not exist and was made on the way, also 0700.
    EXPECT_EQ(testing_support::PermissionBits(dir.str() + "new"), 0700u) << "a missing parent is made private";
}

// A ".." in KORVEX_RUNTIME_DIR steps out of the folder before it by the
// text: that folder is never made on the way, and the one named is.
TEST(NamedRuntimeFolderTest, ADotDotMakesNoFolderOnTheWay) {
    testing_support::TempDir dir;
    testing_support::ScopedVariables variables;
    // NormalPath turns "work/./rt2/../rt" into "work/rt" before the walk, so rt2 is never made.
    variables.Set("KORVEX_RUNTIME_DIR", dir.str() + "work/./rt2/../rt");
    std::string error;
    const std::optional<ConfinedFolder> folder = OpenRuntimeFolder(&error);
    ASSERT_TRUE(folder) << error;
    EXPECT_EQ(folder->Path(), dir.str() + "work/rt");
    // The tree holds work and work/rt only.
    EXPECT_EQ(testing_support::FolderTree(dir.path()),
              (std::map<std::string, std::string>{{"work", "/"}, {"work/rt", "/"}}));
}

// Run as another user: a session folder of a third user that this one may
// not even enter is named as that user's, as the documented line has it, not
// as a folder that cannot be opened.
TEST(RuntimeBaseTest, ASessionFolderThisUserMayNotEnterIsNamedAsAnotherUsers) {
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "needs root to act as another user";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The temporary folder lets other users pass through, and 0755 lets the other user reach base
    // by name.
    const testing_support::TempDir dir(testing_support::TempDir::Place::OthersMayPass);
    ASSERT_EQ(::chmod(dir.str().c_str(), 0755), 0);
    const std::string base = dir.str() + "session";
    std::filesystem::create_directory(base);
    ASSERT_EQ(::chmod(base.c_str(), 0700), 0);
    const uid_t other = testing_support::OtherUser();
    const uid_t third = testing_support::OtherUser(1);
    // base belongs to a third user with mode 0700, so the other user may not open it.
    ASSERT_EQ(::chown(base.c_str(), third, third), 0);
    testing_support::ScopedVariables variables;
    variables.Set("KORVEX_RUNTIME_DIR", std::nullopt);
    variables.Set("XDG_RUNTIME_DIR", base);
    // Runs in the death test's child. It drops supplementary groups, then the group ids, then the
    // user ids, since once the user id is dropped the group ids could no longer be changed. It
    // exits 0 when the folder is refused and prints the line for EXPECT_EXIT to match.
    const auto sayAsOtherUser = [other] {
        ::syscall(SYS_setgroups, 0, nullptr);
        ::syscall(SYS_setresgid, other, other, other);
        ::syscall(SYS_setresuid, other, other, other);
        std::string error;
        const bool refused = !OpenRuntimeFolder(&error);
        std::fprintf(stderr, "%s\n", error.c_str());
        std::_Exit(refused ? 0 : 1);
    };
    // This is the line OpenRuntimeBase gives after a refused walk, when stat on the name shows an
    // owner that is neither this user nor root. stat needs only passage through the parent, not
    // entry into base.
    EXPECT_EXIT(sayAsOtherUser(), ::testing::ExitedWithCode(0),
                "/session \\(XDG_RUNTIME_DIR\\) is not a folder of this user \\(it belongs to uid " +
                    std::to_string(third) + "\\)");
}

}  // namespace
}  // namespace platform
