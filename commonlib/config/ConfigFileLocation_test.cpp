#include "commonlib/config/ConfigFileLocation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/ProgramFolder.h"
#include "testing/DeepFolder.h"
#include "testing/FileTree.h"
#include "testing/OtherUsers.h"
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

// A text that a configuration source would take for a path is refused
// rather than read as another file.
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

// What stands at the copy's name in the settings folder. A link of the
// user's to a file of the user's own is read, and saved through: the file it
// leads to is replaced by a new copy made beside it, and the link stays.
// Anything else there (a link that is not followed, a pipe, a folder) is
// passed over for the shipped file with one line, and no save replaces it or
// what it leads to.
TEST(ConfigFileLocationTest, WhatStandsAtTheCopysNameIsReadThroughOrSaidAndNeverReplaced) {
    testing_support::TempDir dir;
    dir.WriteFile("config.xml", "<multitouch/>");
    testing_support::ScopedVariables variables;
    variables.Set("KORVEX_USER_CONFIG", std::nullopt);
    variables.Set("XDG_CONFIG_HOME", dir.str() + "home");
    const ConfigFileLocation location = ConfigFileLocation::ForThisUser(dir.str());
    const std::string copy = dir.str() + "home/korvex/config.xml";
    const std::string dot = dir.str() + "dot";
    const std::string own = "<multitouch own=\"1\"/>";
    const std::string saved = "<multitouch saved=\"1\"/>";
    const auto link = [&copy](const std::string& to) { std::filesystem::create_symlink(to, copy); };
    struct Case {
        const char* what;
        std::function<void()> place;
        std::string problem;  // empty: the file the link leads to is read and saved
    };
    std::vector<Case> cases = {
        {"a link to the user's own file", [&] { link(dot + "/config.xml"); }, ""},
        {"a relative link", [&] { link("../../dot/config.xml"); }, ""},
        {"a link that leads nowhere", [&] { link(dot + "/absent.xml"); },
         "is a link that is not followed (" + dot + "/absent.xml does not exist)"},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(copy.c_str(), 0600), 0); }, "is a pipe, not a regular file"},
        {"a folder", [&] { std::filesystem::create_directory(copy); }, "is a folder, not a regular file"},
    };
    // A device node where this user may make one (the null device's numbers).
    const std::string probe = dir.str() + "device";
    if (::mknod(probe.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
        std::filesystem::remove(probe);
        cases.push_back({"a device", [&] { ASSERT_EQ(::mknod(copy.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0); },
                         "is a device, not a regular file"});
    }
    if (testing_support::CanActAsOtherUser()) {
        const uid_t other = testing_support::OtherUser();
        cases.push_back({"a link to a file of another user",
                         [&, other] {
                             ASSERT_EQ(::chown((dot + "/config.xml").c_str(), other, other), 0);
                             link(dot + "/config.xml");
                         },
                         "is a link that is not followed (" + dot + "/config.xml belongs to uid " +
                             std::to_string(other) + ")"});
    } else {
        cases.push_back({"a link to a file of root's", [&] { link("/etc/hostname"); },
                         "is a link that is not followed (the folder /etc belongs to uid 0: nothing is written "
                         "there)"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.str() + "home");
        std::filesystem::remove_all(dot);
        testing_support::WriteBytes(dot + "/config.xml", own);
        std::filesystem::create_directories(dir.str() + "home/korvex");
        for (const std::string& folder : {dir.str() + "home", dir.str() + "home/korvex", dot}) {
            ::chmod(folder.c_str(), 0700);
        }
        ::chmod((dot + "/config.xml").c_str(), 0600);
        c.place();
        const auto before = testing_support::FolderTree(dir.path());

        ::testing::internal::CaptureStderr();
        const ConfigFileLocation::Text file = location.Read();
        const std::string said = ::testing::internal::GetCapturedStderr();
        std::string error;
        const bool kept = location.Save(saved, &error);
        auto after = testing_support::FolderTree(dir.path());
        if (c.problem.empty()) {
            EXPECT_EQ(file.path, copy);
            EXPECT_EQ(file.text, own);
            EXPECT_EQ(file.userCopyPassedOver, "");
            EXPECT_EQ(said, "");
            EXPECT_TRUE(kept) << error;
            EXPECT_EQ(after.at("dot/config.xml"), saved);
            EXPECT_EQ(testing_support::PermissionBits(dot + "/config.xml"), 0600u);
            after["dot/config.xml"] = own;
            EXPECT_EQ(after, before) << "the link stays, and no copy is left";
            EXPECT_EQ(location.Read().text, saved);
            continue;
        }
        EXPECT_EQ(file.path, dir.str() + "config.xml");
        EXPECT_EQ(file.text, "<multitouch/>");
        EXPECT_EQ(file.userCopyPassedOver, copy + " " + c.problem);
        EXPECT_EQ(said, platform::ProgramName() + ": " + PassedOverNotice(file, NoticeLayout::Line) + "\n");
        EXPECT_FALSE(kept);
        EXPECT_EQ(error, copy + " " + c.problem + ": nothing is saved over it");
        EXPECT_EQ(after, before);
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
        {"empty", "", "is empty: "},
        {"white space only", " \n\t\n", "is empty: "},
        {"no element", "<?xml version=\"1.0\"?>", "does not parse (no root element)"},
        {"another root", "<settings><note>hand-written</note></settings>",
         "has the root element <settings>, not <multitouch>: "},
        {"the shipped sections under another root", "<settings>\n<tuio tuio_support=\"true\"/>\n</settings>\n",
         "has the root element <settings>, not <multitouch>: "},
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
