/*
 * Tests the folder resolution against injected environments and the password database, the path
 * text helpers at their edge cases, and MakePrivateFolders on a temporary folder. The base folder
 * cases are driven by a table and run under SCOPED_TRACE, so a failure names its case.
 */
#include "platform/files/UserFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "testing/EnvironmentOf.h"
#include "testing/ScopedVariables.h"
#include "testing/TempDir.h"

namespace platform {
namespace {

using testing_support::EnvironmentOf;

// Keeps the permission bits together with the setuid, setgid and sticky bits; a failed stat gives
// 0, so a missing folder never matches an expected mode.
unsigned ModeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0u;
}

// The base directory rules: an absolute variable wins, a relative or empty
// one is ignored, and without one the folder lies under the home.
TEST(UserFoldersTest, BaseFoldersFollowTheVariablesAndTheHome) {
    // Each case lists the variables the lookup sees and the expected config and state bases.
    const struct {
        const char* what;
        std::map<std::string, std::string> variables;
        std::string config;
        std::string state;
    } cases[] = {
        {"home only", {{"HOME", "/home/u"}}, "/home/u/.config", "/home/u/.local/state"},
        {"home with a slash", {{"HOME", "/home/u/"}}, "/home/u/.config", "/home/u/.local/state"},
        {"both variables",
         {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_STATE_HOME", "/s/"}},
         "/c",
         "/s"},
        {"relative variables are ignored",
         {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_STATE_HOME", "st"}},
         "/home/u/.config",
         "/home/u/.local/state"},
        {"empty variables are ignored",
         {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}, {"XDG_STATE_HOME", ""}},
         "/home/u/.config",
         "/home/u/.local/state"},
    };
    // The effective uid is passed, but every case sets HOME, so the password database is never
    // consulted here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ConfigHome(EnvironmentOf(c.variables), ::geteuid()), c.config);
        EXPECT_EQ(StateHome(EnvironmentOf(c.variables), ::geteuid()), c.state);
    }
}

// Without $HOME the password database names the home; a relative $HOME is no home.
TEST(UserFoldersTest, AHomeWithoutTheVariableComesFromThePasswordDatabase) {
    // This relies on the system's password database having an entry for uid 0 with an absolute
    // home.
    const std::string fromDatabase = HomeFolder(EnvironmentOf({}), 0);
    ASSERT_FALSE(fromDatabase.empty()) << "the password database names root's home";
    EXPECT_EQ(fromDatabase.front(), '/');
    // A relative HOME fails AbsoluteVariable, so the database answer is used instead.
    EXPECT_EQ(HomeFolder(EnvironmentOf({{"HOME", "relative"}}), 0), fromDatabase);
    EXPECT_EQ(ConfigHome(EnvironmentOf({}), 0), fromDatabase + "/.config");
    // A user the database does not know has no home without the variable.
    EXPECT_EQ(HomeFolder(EnvironmentOf({}), 4000000000u), "");
    // Without a home, StateHome passes the empty result through rather than building
    // "/.local/state".
    EXPECT_EQ(StateHome(EnvironmentOf({}), 4000000000u), "");
}

TEST(UserFoldersTest, TheSystemsFoldersLieInTheProcessesBaseFolders) {
    // ScopedVariables sets these variables for the process, which the forms without arguments read
    // through ProcessEnvironment.
    testing_support::ScopedVariables variables;
    variables.Set("XDG_CONFIG_HOME", "/x/config");
    variables.Set("XDG_STATE_HOME", "/x/state");
    EXPECT_EQ(UserConfigFolder(), "/x/config/korvex/");
    EXPECT_EQ(UserStateFolder(), "/x/state/korvex/");
}

// The path text every folder check shares, at the top and for a bare name.
TEST(PathTextTest, JoinsAndParentsAtTheTopAndForABareName) {
    // "/" has its only '/' at index 0, so its parent is itself.
    const std::map<std::string, std::string> parents = {{"/a/b", "/a"}, {"/a", "/"}, {"a", "."}, {"/", "/"}};
    for (const auto& [path, parent] : parents) EXPECT_EQ(ParentPath(path), parent) << path;
    // "//" trims to "/" because WithoutTrailingSlashes never shortens below one character.
    const std::map<std::string, std::string> trimmed = {{"/a/b/", "/a/b"}, {"a//", "a"}, {"/", "/"}, {"//", "/"}};
    for (const auto& [path, without] : trimmed) EXPECT_EQ(WithoutTrailingSlashes(path), without) << path;
    // "x" is relative and gains the '/', so JoinedPath does not make paths absolute.
    const std::map<std::string, std::string> joined = {{"/", "/a"}, {"/x", "/x/a"}, {"/x/", "/x/a"}, {"x", "x/a"}};
    for (const auto& [folder, path] : joined) EXPECT_EQ(JoinedPath(folder, "a"), path) << folder;
}

TEST(MakePrivateFoldersTest, MakesMissingFoldersPrivateAndLeavesOthersAsTheyAre) {
    // The paths below are built by concatenating names directly onto dir.str(), so that string is
    // expected to end in '/'.
    testing_support::TempDir dir;
    const std::string existing = dir.str() + "existing";
    std::filesystem::create_directory(existing);
    ::chmod(existing.c_str(), 0755);
    std::string error;
    ASSERT_TRUE(MakePrivateFolders(existing + "/a/b/", &error)) << error;
    // The existing folder keeps 0755 because IsFolder skips mkdir for it.
    EXPECT_EQ(ModeOf(existing), 0755u);
    EXPECT_EQ(ModeOf(existing + "/a"), 0700u);
    EXPECT_EQ(ModeOf(existing + "/a/b"), 0700u);
    // Made again: nothing changes, nothing fails.
    EXPECT_TRUE(MakePrivateFolders(existing + "/a/b", &error)) << error;
}

// A regular file stands where a folder is needed.
TEST(MakePrivateFoldersTest, AFileInTheWayIsNamed) {
    testing_support::TempDir dir;
    dir.WriteFile("file", "x");
    std::string error;
    // The part ".../file" fails mkdir with EEXIST, which is tolerated; the next part,
    // ".../file/sub", then fails, and the error names that full path.
    EXPECT_FALSE(MakePrivateFolders(dir.str() + "file/sub", &error));
    EXPECT_NE(error.find(dir.str() + "file/sub"), std::string::npos) << error;
    EXPECT_FALSE(MakePrivateFolders(dir.str() + "file", &error));
    // Here mkdir's EEXIST is tolerated and only the final IsFolder check fails, which gives this
    // exact message.
    EXPECT_EQ(error, dir.str() + "file is not a folder");
    // An empty name trims to empty and is refused before any folder is looked at.
    EXPECT_FALSE(MakePrivateFolders("", &error));
}

}  // namespace
}  // namespace platform
