// A user's config.xml cut off mid-file, as a hand edit or a full disk leaves
// it: the installed service goes on with the shipped config.xml, so the
// frame's touches leave it as they do with the whole file, and it says once
// which file fails, where, and what to do; the panel shows that in a box; the
// cut file stays as it is, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "commonlib/config/ConfigFileLocation.h"
#include "testing/ChildProcess.h"
#include "testing/FileTree.h"
#include "testing/LogCapture.h"
#include "testing/WaitUntil.h"
#include "testing/system/InstalledSystem.h"

namespace korvex_system {
namespace {

using namespace std::chrono_literals;
using testing_support::LogCapture;
using testing_support::ReadBytes;
using testing_support::WaitUntil;

class CutUserSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(system_.InstallError(), "");
        const std::string shipped = ReadBytes(system_.Program("config.xml"));
        cut_ = shipped.substr(0, shipped.size() / 2);
        const std::filesystem::path settings = std::filesystem::path(system_.UserConfig()).parent_path();
        std::filesystem::create_directories(settings);
        for (const auto& folder : {settings.parent_path(), settings}) ::chmod(folder.c_str(), 0700);
        testing_support::WriteBytes(system_.UserConfig(), cut_);
        ::chmod(system_.UserConfig().c_str(), 0600);
    }

    // What `program` says of the cut file: its name and where it fails, then
    // what was done and what to do.
    std::string Line(const std::string& program) const {
        return program + ": " + system_.UserConfig() + " does not parse (XML_ERROR_";
    }
    static constexpr const char* kWhatToDo =
        "is used in its place, and nothing is saved over it; mend it, or move it away to start again from the "
        "shipped settings\n";
    std::string Errors() const { return ReadBytes(system_.Folder() + "errors"); }

    InstalledSystem system_{{8192, 24576}};
    std::string cut_;
};

TEST_F(CutUserSettingsTest, TheServiceGoesOnWithTheShippedFileAndSaysOnceWhichFileFailsAndWhatToDo) {
    testing_support::ChildOptions options = system_.OnPathOptions("console");
    options.environment["DISPLAY"] = "";
    testing_support::ChildProcess console(options);
    ASSERT_TRUE(console.Started());
    EXPECT_TRUE(WaitUntil([&] { return system_.TouchReachedTheDigitizer(200); }, 60s))
        << ReadBytes(system_.DigitizerLog()).substr(0, 2000) << Errors();

    // The service stops at the end of its standard input.
    console.CloseInput();
    EXPECT_EQ(console.WaitExit(30s), 0);
    EXPECT_EQ(LogCapture::Count(Errors(), Line("console")), 1) << Errors();
    EXPECT_NE(Errors().find(kWhatToDo), std::string::npos) << Errors();
    EXPECT_EQ(Errors().find(KX_MT_Service::kConfigureFileErrorCaption), std::string::npos) << Errors();
    EXPECT_EQ(ReadBytes(system_.UserConfig()), cut_);
}

TEST_F(CutUserSettingsTest, ThePanelShowsItInABoxWhileTheTouchesLeaveTheService) {
    if (!DisplayAnswers()) GTEST_SKIP() << "no X display answers";
    testing_support::ChildProcess panel(system_.OnPathOptions("panel"));
    ASSERT_TRUE(panel.Started());
    EXPECT_TRUE(WaitUntil([&] { return ShowsWindow(panel.Pid(), KX_MT_Service::kConfigureFileErrorCaption); }, 60s))
        << Errors();
    EXPECT_TRUE(WaitUntil([&] { return system_.TouchReachedTheDigitizer(200); }, 60s))
        << ReadBytes(system_.DigitizerLog()).substr(0, 2000) << Errors();

    EXPECT_EQ(system_.QuitThePanel(), 0) << ReadBytes(system_.Folder() + "quit.err");
    EXPECT_EQ(panel.WaitExit(30s), 0) << Errors();
    EXPECT_EQ(LogCapture::Count(Errors(), Line("panel")), 1) << Errors();
    EXPECT_EQ(LogCapture::Count(Errors(), Line("console")), 1) << Errors();
    EXPECT_EQ(ReadBytes(system_.UserConfig()), cut_);
}

}  // namespace
}  // namespace korvex_system
