// What stands at the user's config.xml, run through the installed programs:
// a link the user made to a file of the user's own is read and saved through,
// and stays a link; a link that is not followed, a pipe, a folder or a copy
// of another root is said once (a line, and the panel's box) while touch
// works with the shipped settings, and nothing is saved over it or in its
// place. A settings store that cannot be read is said once by the service and
// by the panel, and left as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commonlib/config/ConfigFileLocation.h"
#include "service/core/testing/ConsoleProcess.h"
#include "service/core/testing/ControlMessageBytes.h"
#include "testing/ChildProcess.h"
#include "testing/FileTree.h"
#include "testing/LogCapture.h"
#include "testing/OtherUsers.h"
#include "testing/WaitUntil.h"
#include "testing/system/InstalledSystem.h"

namespace korvex_system::at_its_name {
namespace {

using namespace std::chrono_literals;
using namespace KX_MT_Service::core_testing;
using testing_support::LogCapture;
using testing_support::ReadBytes;
using testing_support::WaitUntil;
using testing_support::WriteBytes;

constexpr std::size_t kRecordAt = 9;  // after "GetParam" and its NUL
constexpr std::size_t kRecordSize = 96;
constexpr std::size_t kDataSwitch = 8;

// The service's answer `status` to the request `name`.
Bytes Answer(const std::string& name, std::int32_t status) {
    Bytes reply = Named(name);
    PutInt(reply, status);
    return reply;
}

// What stands at the user's config.xml, and what the programs say of it.
struct AtTheName {
    const char* what;
    std::function<void()> place;
    // Empty: the file the link leads to is read and saved. Else what the
    // line says of the copy after its path.
    std::string problem;
};

class UserSettingsAtItsNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(system_.InstallError(), "");
        shipped_ = ReadBytes(system_.Program("config.xml"));
        own_ = shipped_;
        const std::string off = "data=\"false\"";
        ASSERT_NE(own_.find(off), std::string::npos);
        own_.replace(own_.find(off), off.size(), "data=\"true\"");
    }

    std::string Settings() const { return system_.Folder() + "config"; }
    std::string Dot() const { return system_.Folder() + "dot"; }
    std::string Errors() const { return ReadBytes(system_.Folder() + "errors"); }
    void Link(const std::string& to) const { std::filesystem::create_symlink(to, system_.UserConfig()); }

    // The rows of the table; the user's own file is dot/config.xml, the
    // shipped settings with "Log Touch Data" on.
    std::vector<AtTheName> Rows() const {
        const std::string dot = Dot();
        std::string otherRoot = shipped_;
        otherRoot.replace(otherRoot.find("<multitouch>"), 12, "<settings>");
        otherRoot.replace(otherRoot.rfind("</multitouch>"), 13, "</settings>");
        std::vector<AtTheName> rows = {
            {"a link to the user's own file", [this] { Link(Dot() + "/config.xml"); }, ""},
            {"a link that leads nowhere", [this] { Link(Dot() + "/absent.xml"); },
             "is a link that is not followed (" + dot + "/absent.xml does not exist)"},
            {"a pipe", [this] { ::mkfifo(system_.UserConfig().c_str(), 0600); }, "is a pipe, not a regular file"},
            {"a folder", [this] { std::filesystem::create_directory(system_.UserConfig()); },
             "is a folder, not a regular file"},
            {"the shipped settings under another root",
             [this, otherRoot] { WriteBytes(system_.UserConfig(), otherRoot); },
             "has the root element <settings>, not <multitouch>"},
        };
        if (testing_support::CanActAsOtherUser()) {
            const uid_t other = testing_support::OtherUser();
            rows.push_back({"a link to a file the user does not own",
                            [this, other] {
                                ::chown((Dot() + "/config.xml").c_str(), other, other);
                                Link(Dot() + "/config.xml");
                            },
                            "is a link that is not followed (" + dot + "/config.xml belongs to uid " +
                                std::to_string(other) + ")"});
        } else {
            rows.push_back({"a link to a file the user does not own", [this] { Link("/etc/hostname"); },
                            "is a link that is not followed (the folder /etc belongs to uid 0: nothing is written "
                            "there)"});
        }
        return rows;
    }

    // Lays out `row` afresh: the settings folder and dot/config.xml, the
    // user's own, and what stands at config.xml; no digitizer log, no errors.
    void Place(const AtTheName& row) const {
        std::filesystem::remove_all(Settings());
        std::filesystem::remove_all(Dot());
        std::filesystem::remove(system_.DigitizerLog());
        std::filesystem::remove(system_.Folder() + "errors");
        std::filesystem::create_directories(std::filesystem::path(system_.UserConfig()).parent_path());
        WriteBytes(Dot() + "/config.xml", own_);
        for (const std::string& folder : {Settings(), Settings() + "/korvex", Dot()}) ::chmod(folder.c_str(), 0700);
        ::chmod((Dot() + "/config.xml").c_str(), 0600);
        row.place();
    }

    // Settings and the user's own folder as they stand.
    std::map<std::string, std::string> Trees() const {
        std::map<std::string, std::string> trees;
        for (const auto& [name, content] : testing_support::FolderTree(Settings())) trees["config/" + name] = content;
        for (const auto& [name, content] : testing_support::FolderTree(Dot())) trees["dot/" + name] = content;
        return trees;
    }

    // The line `program` says of a copy with `problem`.
    std::string Line(const std::string& program, const std::string& problem) const {
        return program + ": " + system_.UserConfig() + " " + problem + ": the shipped " +
               system_.Program("config.xml") + " is used in its place, and nothing is saved over it; mend it, or "
               "move it away to start again from the shipped settings\n";
    }

    // The service alone, as the panel drives it.
    ConsoleOptions Console() const {
        ConsoleOptions options;
        options.program = system_.OnPath("console");
        options.environment = system_.Environment();
        options.stderrPath = system_.Folder() + "errors";
        return options;
    }

    InstalledSystem system_{{8192, 24576}};
    std::string shipped_;
    std::string own_;
};

// The service alone, as the panel drives it: touch is on in every row; the
// user's own file is read ("Log Touch Data" on) and a "SetParam" is saved into
// it through the link; in every other row the shipped settings are read, one
// line says what stands there, and the "SetParam" answers 1 with nothing
// saved over it or in its place.
TEST_F(UserSettingsAtItsNameTest, TheServiceReadsTheUsersOwnLinkAndSaysWhatItPassesOver) {
    for (const AtTheName& row : Rows()) {
        SCOPED_TRACE(row.what);
        Place(row);
        const auto before = Trees();
        ConsoleProcess console(Console());
        ASSERT_TRUE(console.Started());
        EXPECT_TRUE(WaitUntil([&] { return system_.TouchReachedTheDigitizer(200); }, 60s))
            << ReadBytes(system_.DigitizerLog()).substr(0, 2000) << Errors();

        ASSERT_TRUE(console.Send(Named("GetParam")));
        const auto reply = console.ReceiveNamed("GetParam");
        ASSERT_TRUE(reply && reply->size() >= kRecordAt + kRecordSize) << Errors();
        const bool read = row.problem.empty();
        EXPECT_EQ((*reply)[kRecordAt + kDataSwitch], read ? 1 : 0);
        Bytes message = Named("SetParam");
        message.insert(message.end(), reply->begin() + kRecordAt, reply->begin() + kRecordAt + kRecordSize);
        message[kRecordAt + kDataSwitch] ^= 1;
        ASSERT_TRUE(console.Send(message));
        EXPECT_EQ(console.ReceiveNamed("SetParam"), Answer("SetParam", read ? 0 : 1)) << Errors();
        ASSERT_TRUE(console.Send(Named("quit")));
        EXPECT_EQ(console.WaitExit(kQuitLimit), 0) << Errors();

        auto after = Trees();
        if (read) {
            EXPECT_EQ(Errors().find("is used in its place"), std::string::npos) << Errors();
            const std::string saved = after["dot/config.xml"];
            EXPECT_NE(saved.find("data=\"false\""), std::string::npos) << saved;
            EXPECT_NE(saved.find("<gesture_tolerance>"), std::string::npos) << "saved whole";
            after["dot/config.xml"] = before.at("dot/config.xml");
        } else {
            EXPECT_EQ(LogCapture::Count(Errors(), Line("console", row.problem)), 1) << Errors();
        }
        EXPECT_EQ(after, before) << "the link stays, and nothing else is replaced";
    }
}

// The panel, which starts the service: each row that is passed over is shown
// in the "Configure File Error" box and said once by each program, while the
// touches leave the service; nothing is saved over it.
TEST_F(UserSettingsAtItsNameTest, ThePanelShowsWhatIsPassedOverInABox) {
    if (!DisplayAnswers()) GTEST_SKIP() << "no X display answers";
    for (const AtTheName& row : Rows()) {
        if (row.problem.empty()) continue;
        SCOPED_TRACE(row.what);
        Place(row);
        const auto before = Trees();
        testing_support::ChildProcess panel(system_.OnPathOptions("panel"));
        ASSERT_TRUE(panel.Started());
        EXPECT_TRUE(
            WaitUntil([&] { return ShowsWindow(panel.Pid(), KX_MT_Service::kConfigureFileErrorCaption); }, 60s))
            << Errors();
        EXPECT_TRUE(WaitUntil([&] { return system_.TouchReachedTheDigitizer(200); }, 60s))
            << ReadBytes(system_.DigitizerLog()).substr(0, 2000) << Errors();

        EXPECT_EQ(system_.QuitThePanel(), 0) << ReadBytes(system_.Folder() + "quit.err");
        EXPECT_EQ(panel.WaitExit(30s), 0) << Errors();
        EXPECT_TRUE(WaitUntil([&] { return system_.ProcessesOfTheRun().empty(); }, 30s));
        EXPECT_EQ(LogCapture::Count(Errors(), Line("panel", row.problem)), 1) << Errors();
        EXPECT_EQ(LogCapture::Count(Errors(), Line("console", row.problem)), 1) << Errors();
        EXPECT_EQ(Trees(), before);
    }
}

// A settings store that cannot be read: the service and the panel each say
// it once on standard error, touch works, and the store is left as it is.
TEST_F(UserSettingsAtItsNameTest, ASettingsStoreThatCannotBeReadIsSaidOnceByEachProgram) {
    const std::string store = system_.Folder() + "registry.xml";
    WriteBytes(store, "<registry><key hive=\"CurrentUser\" pa");
    const std::string line = "the settings store is not read: " + store + " is malformed: ";
    const std::string tail = "; nothing is saved over it until it is mended or moved away\n";

    std::filesystem::remove(system_.Folder() + "errors");
    {
        ConsoleProcess console(Console());
        ASSERT_TRUE(console.Started());
        EXPECT_TRUE(WaitUntil([&] { return system_.TouchReachedTheDigitizer(200); }, 60s)) << Errors();
        ASSERT_TRUE(console.Send(Named("quit")));
        EXPECT_EQ(console.WaitExit(kQuitLimit), 0) << Errors();
    }
    EXPECT_EQ(LogCapture::Count(Errors(), "console: " + line), 1) << Errors();
    EXPECT_NE(Errors().find(tail), std::string::npos) << Errors();
    EXPECT_EQ(ReadBytes(store), "<registry><key hive=\"CurrentUser\" pa");

    if (!DisplayAnswers()) GTEST_SKIP() << "no X display answers for the panel";
    std::filesystem::remove(system_.Folder() + "errors");
    std::filesystem::remove(system_.DigitizerLog());
    testing_support::ChildProcess panel(system_.OnPathOptions("panel"));
    ASSERT_TRUE(panel.Started());
    EXPECT_TRUE(WaitUntil([&] { return system_.TouchReachedTheDigitizer(200); }, 60s)) << Errors();
    EXPECT_EQ(system_.QuitThePanel(), 0) << ReadBytes(system_.Folder() + "quit.err");
    EXPECT_EQ(panel.WaitExit(30s), 0) << Errors();
    EXPECT_EQ(LogCapture::Count(Errors(), "panel: " + line), 1) << Errors();
    EXPECT_EQ(LogCapture::Count(Errors(), "console: " + line), 1) << Errors();
    EXPECT_EQ(ReadBytes(store), "<registry><key hive=\"CurrentUser\" pa");
}

}  // namespace
}  // namespace korvex_system::at_its_name
