// The installed panel on a display, with a service that fails its first launch
// (exit status 3, before it opens the control channels) and runs from the next
// one on: the watchdog's relaunch is asked for the version and the settings,
// which the panel's trace shows, and an option changed and applied at the
// keyboard reaches the user's config.xml.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "commonlib/log/StateFolder.h"
#include "testing/ChildProcess.h"
#include "testing/FileTree.h"
#include "testing/WaitUntil.h"
#include "testing/system/InstalledSystem.h"

namespace korvex_system {
namespace {

using namespace std::chrono_literals;
using testing_support::ReadBytes;
using testing_support::WaitUntil;

constexpr int kFailingLaunches = 1;

class RelaunchedServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!DisplayAnswers()) GTEST_SKIP() << "no X display answers";
        if (!CanPressKeys()) GTEST_SKIP() << "the display's test extension is not there to type with";
        ASSERT_EQ(system_.InstallError(), "");
        ASSERT_EQ(system_.Folder().find('\''), std::string::npos) << "the stand-in quotes the run's paths";
    }

    // The service the panel is given: it counts its launches in the run's own
    // folder, ends with status 3 on the first ones and then becomes the
    // installed service (the same process, so the panel accepts it).
    std::string StandIn() const {
        const std::string path = system_.Folder() + "flaky-console";
        testing_support::WriteBytes(
            path, "#!/bin/sh\n"
                  "count='" + Launches() + "'\n"
                  "n=$(cat \"$count\" 2>/dev/null || echo 0)\n"
                  "n=$((n + 1))\n"
                  "echo \"$n\" > \"$count\"\n"
                  "[ \"$n\" -gt " + std::to_string(kFailingLaunches) + " ] || exit 3\n"
                  "exec '" + system_.Program("console") + "' \"$@\"\n");
        ::chmod(path.c_str(), 0700);
        return path;
    }
    std::string Launches() const { return system_.Folder() + "launches"; }
    std::string Trace() const {
        return system_.StateFolder() + "korvex/" + KX_MT_Service::kWorkFolder.name + "/common.sqm";
    }
    std::string PanelErrors() const { return ReadBytes(system_.Folder() + "panel.err"); }
    bool Traced(const std::string& line) const { return ReadBytes(Trace()).find(line) != std::string::npos; }

    InstalledSystem system_{{8192, 24576}};
};

TEST_F(RelaunchedServiceTest, TheRelaunchedServicesSettingsComeAndApplyWritesTheUsersConfig) {
    testing_support::ChildProcess panel(system_.OnPathOptions("panel", {StandIn()}, "panel.err"));
    ASSERT_TRUE(panel.Started());

    // The first launch ends at once; the watchdog's tick 10 s later relaunches.
    ASSERT_TRUE(WaitUntil([&] { return Traced("-------- version: ") && Traced("NightClubMode is "); }, 60s))
        << ReadBytes(Trace()) << PanelErrors();
    EXPECT_EQ(ReadBytes(Launches()), std::to_string(kFailingLaunches + 1) + "\n");
    EXPECT_NE(PanelErrors().find("[ERROR]:GestaraHelper.exe quit, restart it here.\n"), std::string::npos)
        << PanelErrors();
    const std::string trace = ReadBytes(Trace());
    EXPECT_NE(trace.find("Status:  the service is not running (exit status 3)\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("-------- version: 4.1308 (build 19172)\n"), std::string::npos) << trace;
    EXPECT_FALSE(Traced("**** Options update Failed")) << trace;

    // "Tuio Support", off as shipped and the first box of the window, turned
    // on at the keyboard and applied (Alt+A).
    const std::string title = "Korvex Gestara (Device Connected)";
    ASSERT_TRUE(WaitUntil([&] { return ShowsWindow(panel.Pid(), title); }, 60s)) << PanelErrors();
    ASSERT_TRUE(PressKeysIn(panel.Pid(), title, {{XK_space}}));
    ASSERT_TRUE(PressKeysIn(panel.Pid(), title, {{XK_a, XK_Alt_L}}));
    ASSERT_TRUE(WaitUntil([&] { return Traced("Options updated by button:Apply\n"); }, 30s))
        << ReadBytes(Trace()) << PanelErrors();
    const std::string saved = ReadBytes(system_.UserConfig());
    EXPECT_NE(saved.find("tuio_support=\"true\""), std::string::npos) << saved;
    EXPECT_EQ(ReadBytes(system_.Program("config.xml")).find("tuio_support=\"true\""), std::string::npos)
        << "the shipped file stays as shipped";

    EXPECT_EQ(system_.QuitThePanel(), 0) << ReadBytes(system_.Folder() + "quit.err");
    EXPECT_EQ(panel.WaitExit(20s), 0) << PanelErrors();
}

}  // namespace
}  // namespace korvex_system
