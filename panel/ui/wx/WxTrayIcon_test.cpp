/*
 * Tests the tray icon against a real main window and presenter built on fakes. The first test
 * shows that a click on the icon and the menu's Open bring up the hidden window. It also checks
 * that the start balloon writes no debug line to standard error. The second test shows that the
 * tip follows the window's status line once the window is given the tray. Each tray lives in an
 * inner scope, so its icon is removed before the window is destroyed.
 */
#include "panel/ui/wx/WxTrayIcon.h"

#include <gtest/gtest.h>
#include <wx/log.h>

#include <memory>
#include <optional>

#include "commonlib/wx/WxEventLoop.h"
#include "panel/startup/AutostartEntry.h"
#include "panel/testing/WxTestToolkit.h"
#include "panel/ui/FakeMainWindow.h"
#include "panel/ui/MainPresenter.h"
#include "panel/ui/wx/WxMainWindow.h"
#include "platform/notifier/RecordingNotifier.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

// The main window put away behind its tray icon, and a click on the icon as
// the toolkit reports it: the window comes up.
TEST(WxTrayIconTest, ALeftClickOnTheIconOpensTheWindow) {
    // Without a display there is no toolkit, so the test is skipped.
    if (panel_testing::TestToolkit() == nullptr) GTEST_SKIP() << panel_testing::NoDisplayReason();
    testing_support::TempDir temp;
    WxEventLoop loop;
    // A wx top-level window is ended with Destroy, not delete, as at the end of the test.
    auto* window = new WxMainWindow("Korvex Gestara", true);
    FakeMainDialogs dialogs;
    platform::RecordingNotifier notifier;
    platform::ScriptedQuestions questions;
    AutostartEntry autostart(temp.str(), "/opt/korvex/panel");
    const auto ignore = [](const std::string&) {};
    // The window plays both of the presenter's window roles; the fakes answer everything else.
    MainPresenter presenter({loop, *window, *window, dialogs, notifier, questions, autostart,
                             [] { return std::optional<int>(0); }, [](bool) {}, nullptr, nullptr, ignore, ignore,
                             ignore},
                            "Korvex Gestara");
    // The window's commands reach the presenter, as the tray's do.
    window->SetHandlers({[&presenter](int id) { presenter.OnCommand(id); }, [] {}, ignore, nullptr});
    {
        // Its balloon, which has no notification service here, puts no debug line on standard error.
        const wxLogLevel level = wxLog::GetLogLevel();
        ::testing::internal::CaptureStderr();
        WxTrayIcon tray([&presenter](int id) { presenter.OnCommand(id); });
        // Flushes queued log messages, so any debug line reaches the captured stderr now.
        wxLog::FlushActive();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("Debug:"), std::string::npos) << said;
        EXPECT_EQ(wxLog::GetLogLevel(), level) << "the toolkit's messages show again afterwards";
        ASSERT_FALSE(window->IsWindowShown());
        // Built the way the toolkit reports a click: a left button-down on the icon.
        wxTaskBarIconEvent click(wxEVT_TASKBAR_LEFT_DOWN, &tray);
        tray.ProcessEvent(click);
        EXPECT_TRUE(window->IsWindowShown());

        // PutAway hides the window as Cancel would, so that Open can be checked again.
        window->PutAway();
        EXPECT_FALSE(window->IsWindowShown());
        wxCommandEvent open(wxEVT_MENU, WxMenuId(MainCommand::kOpen));
        tray.ProcessEvent(open);
        EXPECT_TRUE(window->IsWindowShown()) << "the menu's Open as well";
    }
    window->Destroy();
}

// What the status line says, the tray icon's tip says under the program's
// name, so that a hidden window's state is seen from the tray.
TEST(WxTrayIconTest, TheTipSaysWhatTheStatusLineSays) {
    if (panel_testing::TestToolkit() == nullptr) GTEST_SKIP() << panel_testing::NoDisplayReason();
    auto* window = new WxMainWindow("Korvex Gestara", true);
    {
        WxTrayIcon tray([](int) {});
        EXPECT_EQ(tray.Tip().utf8_string(), "Korvex Gestara");
        // From here the window's status line sets the tray's tip.
        window->SetTray(&tray);
        const struct {
            std::string status;
            bool error;
            const char* tip;
        } cases[] = {
            {" running ok", false, "Korvex Gestara\nrunning ok"},
            {kServiceNotRunning, true, "Korvex Gestara\nthe service is not running"},
            {ServiceNotRunningText(platform::ChildStatus::Exited(3)), true,
             "Korvex Gestara\nthe service is not running (exit status 3)"},
            {kServiceStarting, false, "Korvex Gestara\nstarting the service"},
            {"fail: open device [KX0001]", true, "Korvex Gestara\nfail: open device [KX0001]"},
            {"", false, "Korvex Gestara"},
        };
        for (const auto& c : cases) {
            window->SetStatusLine(c.status, c.error);
            EXPECT_EQ(tray.Tip().utf8_string(), c.tip) << c.status;
        }
        // Detached before the tray goes out of scope, so the window keeps no dangling tray.
        window->SetTray(nullptr);
    }
    window->Destroy();
}

}  // namespace
}  // namespace KX_MT_Service
