/*
 * Tests where traces go and when they are written: only into an existing work folder that this
 * user owns and others cannot write, never through symbolic links, with names made fit and a size
 * limit that starts a trace again.
 */
#include "commonlib/device/SqmTrace.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/files/ProgramFolder.h"
#include "testing/ScopedVariable.h"
#include "testing/ScopedVariables.h"
#include "testing/TempDir.h"
#include "testing/UserSockets.h"

namespace KX_MT_Service {
namespace {

namespace fs = std::filesystem;

class SqmTraceTest : public ::testing::Test {
protected:
    std::string Read(const std::string& name) {
        std::ifstream in(folder / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    testing_support::TempDir temp;
    // The user's state folder; the system's folder in it is made by each test.
    testing_support::ScopedVariable state{"XDG_STATE_HOME", temp.path().string()};
    fs::path folder = temp.path() / "korvex" / "{77ADD61E-E89B-49aa-89BB-8EF27F0ACF3D}";
};

TEST_F(SqmTraceTest, AppendsInTheTraceFolderOnlyWhenItExists) {
    EXPECT_EQ(SqmTraceFolder(), temp.str() + "korvex/{77ADD61E-E89B-49aa-89BB-8EF27F0ACF3D}/");
    WriteSqmTrace("common", "lost\n");
    // A write before the folder exists is dropped and does not create the folder.
    EXPECT_FALSE(fs::exists(folder));
    fs::create_directories(folder);
    // Mode 0700 is set because a folder that others may write is refused, as
    // RefusesLinksAndFoldersOthersMayWrite shows.
    fs::permissions(folder, fs::perms::owner_all);
    WriteSqmTrace("common", "one\n");
    WriteSqmTrace("common", "two\n");
    EXPECT_EQ(Read("common.sqm"), "one\ntwo\n");
    WriteSqmTrace("../AB/12 x", "odd\n");
    EXPECT_EQ(Read("___AB_12_x.sqm"), "odd\n");
}

TEST_F(SqmTraceTest, StartsOverPastTheSizeLimit) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    {
        std::ofstream out(folder / "SN1.sqm");
        out << std::string(12582911, 'x');
    }
    WriteSqmTrace("SN1", "a\n");
    // 12582911 bytes equals the limit, so the first append is kept and makes 12582913; the second
    // append finds the file over the limit and starts it again with only "b\n".
    EXPECT_EQ(fs::file_size(folder / "SN1.sqm"), 12582913u);
    WriteSqmTrace("SN1", "b\n");
    EXPECT_EQ(Read("SN1.sqm"), "b\n");
}

TEST_F(SqmTraceTest, RefusesLinksAndFoldersOthersMayWrite) {
    fs::create_directory(temp.path() / "korvex");
    fs::create_directory(temp.path() / "elsewhere");
    // The work folder is a link to another folder, and nothing may be written through it.
    fs::create_directory_symlink(temp.path() / "elsewhere", folder);
    WriteSqmTrace("common", "x\n");
    EXPECT_FALSE(fs::exists(temp.path() / "elsewhere" / "common.sqm"));
    fs::remove(folder);

    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    // The trace file itself is a link, and following it would create the target.
    fs::create_symlink(temp.path() / "target", folder / "common.sqm");
    WriteSqmTrace("common", "x\n");
    EXPECT_FALSE(fs::exists(temp.path() / "target"));
    fs::remove(folder / "common.sqm");

    // Write permission for others makes the folder refused even though this user owns it.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_write);
    WriteSqmTrace("common", "x\n");
    EXPECT_FALSE(fs::exists(folder / "common.sqm"));
}

// The folder follows the state folder: $XDG_STATE_HOME when it is absolute,
// else the home's .local/state; without a home there is none, and nothing is
// written anywhere (a relative path would land in the working folder).
TEST(SqmTraceFolderTest, LiesInTheUsersStateFolder) {
    // Each row sets or clears both variables; a trailing slash in the state folder is not doubled,
    // and a relative state folder falls back to the home folder.
    const struct {
        const char* what;
        std::optional<std::string> state;
        std::optional<std::string> home;
        std::string folder;
    } cases[] = {
        {"state folder", "/s/state", "/home/u", "/s/state/korvex/{77ADD61E-E89B-49aa-89BB-8EF27F0ACF3D}/"},
        {"trailing slash", "/s/state/", "/home/u", "/s/state/korvex/{77ADD61E-E89B-49aa-89BB-8EF27F0ACF3D}/"},
        {"relative state folder ignored", "state", "/home/u",
         "/home/u/.local/state/korvex/{77ADD61E-E89B-49aa-89BB-8EF27F0ACF3D}/"},
        {"home only", std::nullopt, "/home/u", "/home/u/.local/state/korvex/{77ADD61E-E89B-49aa-89BB-8EF27F0ACF3D}/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::ScopedVariables variables;
        variables.Set("XDG_STATE_HOME", c.state);
        variables.Set("HOME", c.home);
        EXPECT_EQ(SqmTraceFolder(), c.folder);
    }
}

TEST_F(SqmTraceTest, AnotherUsersFolderIsNeverUsedAndSaidOnce) {
    // Giving the folder to another user needs root, so without it the test is skipped.
    if (!testing_support::CanActAsOtherUser()) GTEST_SKIP() << "needs root to give a folder to another user";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_EQ(chown(folder.c_str(), testing_support::OtherUser(), testing_support::OtherUser()), 0);
    ::testing::internal::CaptureStderr();
    WriteSqmTrace("common", "x\n");
    WriteSqmTrace("SN2", "x\n");
    EXPECT_FALSE(MakeSqmTraceFolder());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(folder / "common.sqm"));
    EXPECT_FALSE(fs::exists(folder / "SN2.sqm"));
    // Two writes and one attempt to make the folder print the refusal exactly once, in this exact
    // form.
    EXPECT_EQ(said, platform::ProgramName() + ": the work folder " + folder.string() + " belongs to uid " +
                        std::to_string(testing_support::OtherUser()) + ": nothing is written there\n");
}

}  // namespace
}  // namespace KX_MT_Service
