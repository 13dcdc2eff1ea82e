#include "commonlib/config/ConfigFileLocation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/files/ProgramFolder.h"
#include "testing/ScopedVariables.h"
#include "testing/FileTree.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

// A copy named outright keeps the usual modes; the folders made above it are 0700.
TEST(ConfigFileLocationTest, ReadsTheUsersCopyOnceItExistsAndAlwaysSavesThere) {
    testing_support::TempDir dir;
    dir.WriteFile("shipped.xml", "<multitouch/>");
    const ConfigFileLocation location(dir.str() + "shipped.xml", dir.str() + "user/korvex/config.xml");
    EXPECT_EQ(location.ReadPath(), dir.str() + "shipped.xml");
    EXPECT_EQ(location.SavePath(), dir.str() + "user/korvex/config.xml");

    std::string error;
    ASSERT_TRUE(location.Save("<multitouch a=\"1\"/>", &error)) << error;
    for (const std::string& folder : {dir.str() + "user", dir.str() + "user/korvex"}) {
        EXPECT_EQ(testing_support::PermissionBits(folder), 0700u) << folder;
    }
    EXPECT_EQ(testing_support::PermissionBits(dir.str() + "user/korvex/config.xml"), 0644u);
    EXPECT_EQ(location.ReadPath(), dir.str() + "user/korvex/config.xml");
    EXPECT_EQ(dir.ReadFile("user/korvex/config.xml"), "<multitouch a=\"1\"/>");
}

// The copy in the user's settings folder is the user's alone: the folders
// made for it are 0700 from the missing base down and the copy is 0600.
TEST(ConfigFileLocationTest, TheCopyInTheSettingsFolderIsTheUsersAlone) {
    testing_support::TempDir dir;
    dir.WriteFile("shipped.xml", "<multitouch/>");
    testing_support::ScopedVariables variables;
    variables.Set("KORVEX_USER_CONFIG", std::nullopt);
    variables.Set("XDG_CONFIG_HOME", dir.str() + "home/.config");
    const ConfigFileLocation location = ConfigFileLocation::ForThisUser(dir.str());
    const std::string copy = dir.str() + "home/.config/korvex/config.xml";
    ASSERT_EQ(location.SavePath(), copy);
    EXPECT_EQ(location.ReadPath(), dir.str() + "config.xml") << "no copy yet";

    std::string error;
    ASSERT_TRUE(location.Save("<multitouch b=\"2\"/>", &error)) << error;
    for (const std::string& folder :
         {dir.str() + "home", dir.str() + "home/.config", dir.str() + "home/.config/korvex"}) {
        EXPECT_EQ(testing_support::PermissionBits(folder), 0700u) << folder;
    }
    EXPECT_EQ(testing_support::PermissionBits(copy), 0600u);
    EXPECT_EQ(location.ReadPath(), copy);

    // A settings folder that others may write is neither read nor written; why is said once.
    ASSERT_EQ(::chmod((dir.str() + "home/.config/korvex").c_str(), 0777), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(location.ReadPath(), dir.str() + "config.xml");
    EXPECT_FALSE(location.Save("<multitouch c=\"3\"/>", &error));
    const std::string refusal = "the settings folder " + dir.str() +
                                "home/.config/korvex may be written by other users: nothing is written there";
    EXPECT_EQ(error, refusal);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), platform::ProgramName() + ": " + refusal + "\n");
    EXPECT_EQ(dir.ReadFile("home/.config/korvex/config.xml"), "<multitouch b=\"2\"/>");
}

TEST(ConfigFileLocationTest, APlainPathIsReadAndSaved) {
    const ConfigFileLocation location = "/x/config.xml";
    EXPECT_EQ(location.ReadPath(), "/x/config.xml");
    EXPECT_EQ(location.SavePath(), "/x/config.xml");
    EXPECT_EQ(location.ShippedPath(), "/x/config.xml");
}

// The user's copy follows XDG_CONFIG_HOME, else the home; KORVEX_USER_CONFIG
// names it outright; the shipped file is the program folder's.
TEST(ConfigFileLocationTest, TheUsersCopyLiesInTheUsersSettingsFolder) {
    const struct {
        const char* what;
        std::optional<std::string> own;
        std::optional<std::string> configHome;
        std::string user;
    } cases[] = {
        {"settings folder", std::nullopt, "/c", "/c/korvex/config.xml"},
        {"home", std::nullopt, std::nullopt, "/home/u/.config/korvex/config.xml"},
        {"own variable", "/r/settings/config.xml", "/c", "/r/settings/config.xml"},
        {"empty own variable", "", "/c", "/c/korvex/config.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::ScopedVariables variables;
        variables.Set("HOME", "/home/u");
        variables.Set("KORVEX_USER_CONFIG", c.own);
        variables.Set("XDG_CONFIG_HOME", c.configHome);
        const ConfigFileLocation location = ConfigFileLocation::ForThisUser("/usr/lib/korvex/");
        EXPECT_EQ(location.ShippedPath(), "/usr/lib/korvex/config.xml");
        EXPECT_EQ(location.SavePath(), c.user);
    }
}

}  // namespace
}  // namespace KX_MT_Service
