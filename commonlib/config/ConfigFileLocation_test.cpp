#include "commonlib/config/ConfigFileLocation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/files/ProgramFolder.h"
#include "testing/DeepFolder.h"
#include "testing/FileTree.h"
#include "testing/ScopedVariables.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

// A copy named outright keeps the usual modes; the folders made above it are 0700.
TEST(ConfigFileLocationTest, ReadsTheUsersCopyOnceItExistsAndAlwaysSavesThere) {
    testing_support::TempDir dir;
    dir.WriteFile("shipped.xml", "<multitouch/>");
    const ConfigFileLocation location(dir.str() + "shipped.xml", dir.str() + "user/korvex/config.xml");
    EXPECT_EQ(location.Read().path, dir.str() + "shipped.xml");
    EXPECT_EQ(location.Read().text, "<multitouch/>");
    EXPECT_EQ(location.SavePath(), dir.str() + "user/korvex/config.xml");

    std::string error;
    ASSERT_TRUE(location.Save("<multitouch a=\"1\"/>", &error)) << error;
    for (const std::string& folder : {dir.str() + "user", dir.str() + "user/korvex"}) {
        EXPECT_EQ(testing_support::PermissionBits(folder), 0700u) << folder;
    }
    EXPECT_EQ(testing_support::PermissionBits(dir.str() + "user/korvex/config.xml"), 0644u);
    EXPECT_EQ(location.Read().path, dir.str() + "user/korvex/config.xml");
    EXPECT_EQ(location.Read().text, "<multitouch a=\"1\"/>");
}

// The copy in the user's settings folder is the user's alone: the folders
// made for it are 0700 from the missing base down and the copy is 0600.
TEST(ConfigFileLocationTest, TheCopyInTheSettingsFolderIsTheUsersAlone) {
    testing_support::TempDir dir;
    dir.WriteFile("config.xml", "<multitouch/>");
    testing_support::ScopedVariables variables;
    variables.Set("KORVEX_USER_CONFIG", std::nullopt);
    variables.Set("XDG_CONFIG_HOME", dir.str() + "home/.config");
    const ConfigFileLocation location = ConfigFileLocation::ForThisUser(dir.str());
    const std::string copy = dir.str() + "home/.config/korvex/config.xml";
    ASSERT_EQ(location.SavePath(), copy);
    EXPECT_EQ(location.Read().path, dir.str() + "config.xml") << "no copy yet";

    std::string error;
    ASSERT_TRUE(location.Save("<multitouch b=\"2\"/>", &error)) << error;
    for (const std::string& folder :
         {dir.str() + "home", dir.str() + "home/.config", dir.str() + "home/.config/korvex"}) {
        EXPECT_EQ(testing_support::PermissionBits(folder), 0700u) << folder;
    }
    EXPECT_EQ(testing_support::PermissionBits(copy), 0600u);
    EXPECT_EQ(location.Read().path, copy);
    EXPECT_EQ(location.Read().text, "<multitouch b=\"2\"/>");

    // A settings folder that others may write is neither read nor written; why is said once.
    ASSERT_EQ(::chmod((dir.str() + "home/.config/korvex").c_str(), 0777), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(location.Read().text, "<multitouch/>");
    EXPECT_FALSE(location.Save("<multitouch c=\"3\"/>", &error));
    const std::string refusal = "the settings folder " + dir.str() +
                                "home/.config/korvex may be written by other users: nothing is written there";
    EXPECT_EQ(error, refusal);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), platform::ProgramName() + ": " + refusal + "\n");
    EXPECT_EQ(dir.ReadFile("home/.config/korvex/config.xml"), "<multitouch b=\"2\"/>");
}

// A base folder whose path is longer than the kernel takes: the copy is
// saved and read again through the checked settings folder, never by its
// path, by this location and by the next program's.
TEST(ConfigFileLocationTest, TheCopyUnderABaseLongerThanAPathIsReadAsItIsSaved) {
    testing_support::TempDir dir;
    dir.WriteFile("config.xml", "<multitouch/>");
    testing_support::DeepFolder base(dir.path().string(), 4096);
    ASSERT_GT(base.Path().size(), 4096u);
    testing_support::ScopedVariables variables;
    variables.Set("KORVEX_USER_CONFIG", std::nullopt);
    variables.Set("XDG_CONFIG_HOME", base.Path());
    const ConfigFileLocation location = ConfigFileLocation::ForThisUser(dir.str());
    std::string error;
    ASSERT_TRUE(location.Save("<multitouch deep=\"1\"/>", &error)) << error;
    for (const ConfigFileLocation& reader : {location, ConfigFileLocation::ForThisUser(dir.str())}) {
        const ConfigFileLocation::Text file = reader.Read();
        EXPECT_EQ(file.error, "");
        EXPECT_EQ(file.path, base.Path() + "/korvex/config.xml");
        EXPECT_EQ(file.text, "<multitouch deep=\"1\"/>");
    }
    EXPECT_TRUE(base.Remove());
}

// What is not a document of the user's is not read: a link at the copy's
// name in the settings folder is not followed (the shipped file is read, and
// the next save replaces the link), and a text that a configuration source
// would take for a path is refused rather than read as another file.
TEST(ConfigFileLocationTest, OnlyTheUsersOwnDocumentIsRead) {
    testing_support::TempDir dir;
    dir.WriteFile("config.xml", "<multitouch/>");
    dir.WriteFile("elsewhere.xml", "<multitouch elsewhere=\"1\"/>");
    testing_support::ScopedVariables variables;
    variables.Set("KORVEX_USER_CONFIG", std::nullopt);
    variables.Set("XDG_CONFIG_HOME", dir.str() + "home");
    const ConfigFileLocation location = ConfigFileLocation::ForThisUser(dir.str());
    const std::string copy = dir.str() + "home/korvex/config.xml";
    std::filesystem::create_directories(dir.str() + "home/korvex");
    const struct {
        const char* what;
        std::function<void()> place;
        std::string path;
        std::string text;
        std::string error;
    } cases[] = {
        {"a link at the copy's name",
         [&] { std::filesystem::create_symlink(dir.str() + "elsewhere.xml", copy); }, dir.str() + "config.xml",
         "<multitouch/>", ""},
        {"a copy that names another file", [&] { testing_support::WriteBytes(copy, dir.str() + "elsewhere.xml"); },
         dir.str() + "config.xml", "<multitouch/>", ""},
        {"a copy in the settings folder", [&] { testing_support::WriteBytes(copy, "<multitouch own=\"1\"/>"); },
         copy, "<multitouch own=\"1\"/>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(copy);
        c.place();
        const ConfigFileLocation::Text file = location.Read();
        EXPECT_EQ(file.path, c.path);
        EXPECT_EQ(file.text, c.text);
        EXPECT_EQ(file.error, c.error);
    }
}

// A user's copy that cannot be read as an XML document never turns the
// settings off: the shipped file is read in its place, and the line about it
// names the copy, where it fails and what to do. The copy stays as it is.
TEST(ConfigFileLocationTest, AUsersCopyThatDoesNotParseIsPassedOverForTheShippedFile) {
    testing_support::TempDir dir;
    const std::string shipped = "<multitouch><tuio tuio_support=\"false\"/></multitouch>\n";
    dir.WriteFile("config.xml", shipped);
    const std::string copy = dir.str() + "user.xml";
    const ConfigFileLocation location(dir.str() + "config.xml", copy);
    const std::string whole = "<multitouch>\n<tuio tuio_support=\"true\"/>\n</multitouch>\n";
    const struct {
        const char* what;
        std::string text;
        std::string problem;  // empty: the copy is read
    } cases[] = {
        {"the whole copy", whole, ""},
        {"cut off mid-file", whole.substr(0, 30), "does not parse (XML_ERROR_"},
        {"a line \"<broken\" appended", whole + "<broken\n", "does not parse (XML_ERROR_PARSING_ELEMENT at line 4)"},
        {"empty", "", "does not parse (XML_ERROR_EMPTY_DOCUMENT at line 0)"},
        {"no element", "<?xml version=\"1.0\"?>", "does not parse (no root element)"},
        {"another file's name", dir.str() + "config.xml", "cannot be read (not an XML document)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::WriteBytes(copy, c.text);
        const ConfigFileLocation::Text file = location.Read();
        if (c.problem.empty()) {
            EXPECT_EQ(file.path, copy);
            EXPECT_EQ(file.text, c.text);
            EXPECT_EQ(file.userCopyPassedOver, "");
            continue;
        }
        EXPECT_EQ(file.path, dir.str() + "config.xml");
        EXPECT_EQ(file.text, shipped);
        EXPECT_EQ(file.error, "");
        const std::string line = PassedOverNotice(file, NoticeLayout::Line);
        EXPECT_EQ(line.rfind(copy + " " + c.problem, 0), 0u) << line;
        EXPECT_TRUE(line.ends_with(": the shipped " + dir.str() +
                                   "config.xml is used in its place, and nothing is saved over it; mend it, or move "
                                   "it away to start again from the shipped settings"))
            << line;
        EXPECT_EQ(PassedOverNotice(file, NoticeLayout::Box),
                  file.userCopyPassedOver + ".\n\nThe shipped " + dir.str() +
                      "config.xml is used in its place, and nothing is saved over it.\n\nMend it, or move it away "
                      "to start again from the shipped settings.");
        EXPECT_EQ(testing_support::ReadBytes(copy), c.text);
    }
}

TEST(ConfigFileLocationTest, APlainPathIsReadAndSaved) {
    const ConfigFileLocation location = "/x/config.xml";
    EXPECT_EQ(location.Read().path, "/x/config.xml");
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
