#include "commonlib/config/ConfigFileLocation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "testing/ScopedVariables.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

TEST(ConfigFileLocationTest, ReadsTheUsersCopyOnceItExistsAndAlwaysSavesThere) {
    testing_support::TempDir dir;
    dir.WriteFile("shipped.xml", "<multitouch/>");
    const ConfigFileLocation location(dir.str() + "shipped.xml", dir.str() + "user/korvex/config.xml");
    EXPECT_EQ(location.ReadPath(), dir.str() + "shipped.xml");
    EXPECT_EQ(location.SavePath(), dir.str() + "user/korvex/config.xml");

    std::string error;
    ASSERT_TRUE(location.PrepareSave(&error)) << error;
    for (const std::string& folder : {dir.str() + "user", dir.str() + "user/korvex"}) {
        struct stat status {};
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700u) << folder;
    }
    EXPECT_EQ(location.ReadPath(), dir.str() + "shipped.xml") << "a folder is no copy";
    dir.WriteFile("user/korvex/config.xml", "<multitouch/>");
    EXPECT_EQ(location.ReadPath(), dir.str() + "user/korvex/config.xml");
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
