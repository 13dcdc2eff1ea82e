/*
 * Tests the panel's real windows against a sandboxed service, using the fixture's core, presenter,
 * main window, dialogs, notifier and autostart entry. SetUp opens the panel, so each test starts
 * with a window. Tests that need the service call core_->Start and pump the toolkit until settings
 * or the device arrive. A modal dialog blocks the test thread, so the test sets a repeating timer
 * first. The timer runs inside the dialog's own loop, finds the dialog among the top-level
 * windows, and presses its buttons or ends it with synthetic command events.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/evtloop.h>
#include <wx/textctrl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "commonlib/wx/WxDialogUser.h"
#include "commonlib/wx/WxEventLoop.h"
#include "commonlib/wx/WxTestSupport.h"
#include "commonlib/wx/WxToolkit.h"
#include "panel/core/MainControls.h"
#include "panel/core/PanelCore.h"
#include "panel/startup/PanelApp.h"
#include "panel/startup/PanelSwitches.h"
#include "panel/testing/ArgumentRecorder.h"
#include "panel/testing/ServiceSandbox.h"
#include "panel/testing/WxPanelFixture.h"
#include "panel/testing/WxTestToolkit.h"
#include "panel/ui/FakeMainWindow.h"
#include "panel/ui/MainPresenter.h"
#include "panel/ui/wx/WxAboutDialog.h"
#include "panel/ui/wx/WxMainWindow.h"
#include "panel/ui/wx/WxSmallDialogs.h"
#include "platform/input/ChildProcessControl.h"
#include "platform/instance/InstanceLock.h"
#include "platform/instance/InstanceRequests.h"
#include "platform/notifier/RecordingNotifier.h"
#include "testing/ChildProcess.h"

namespace KX_MT_Service {
namespace {

// Whether the toolkit has put `window` on the screen; looked up at run time,
// as the program links the toolkit's GTK port only through wxWidgets.
bool Mapped(wxWindow* window) {
    using Getter = int (*)(void*);
    // Looked up once per process; where the symbol is absent, getMapped stays null and Mapped
    // always answers false, so a Pump waiting on it fails.
    static const auto getMapped = reinterpret_cast<Getter>(dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
    // The native handle of a wx window on GTK is its GtkWidget, which is what the looked-up
    // function takes.
    return getMapped != nullptr && getMapped(window->GetHandle()) != 0;
}

class WxPanelWindowsTest : public panel_testing::WxPanelFixture {
protected:
    // When the fixture skips the test (no display), no panel is opened.
    void SetUp() override {
        WxPanelFixture::SetUp();
        if (IsSkipped()) return;
        OpenPanel();
    }

    std::unique_ptr<MainDialogs> MakeDialogs() override {
        // Real windowed dialogs; the Start Scopewell presenter runs processes with the system's
        // process control, reports to the test notifier and looks in the sandbox's program folder.
        auto dialogs = std::make_unique<WxMainDialogs>(*loop_, [this](const std::string& device) {
            return std::make_unique<ToolsPresenter>(platform::SystemProcessControl(), notifier_,
                                                    sandbox_->ProgramDir(), device, [](const std::string&) {});
        });
        // Dialogs are parented on, and centred over, the main window.
        dialogs->SetParent(window_);
        return dialogs;
    }

    // Sends a click on control `id` of the main window.
    void Click(int id) { panel_testing::Click(window_, id); }

    // Watches the modal dialogs of a test from inside their own loops.
    static constexpr TimerId kWatchTimer = 990;
};

TEST_F(WxPanelWindowsTest, TuioSupportAndApplyAreStoredByTheServiceAndApplyTurnsOff) {
    core_->Start();
    ASSERT_TRUE(testing_wx::Pump([&] { return core_->HaveSettings(); }));
    ASSERT_TRUE(testing_wx::Pump([&] { return core_->DeviceOpen(); }));
    // The starting value is read from the service, so the test holds whichever way the sandbox
    // starts.
    const bool tuio = core_->Settings().tuio_support != 0;
    EXPECT_EQ(window_->IsChecked(MainControl::kTuioSupport), tuio);
    EXPECT_FALSE(window_->FindWindow(MainControl::kApply)->IsEnabled());
    // Changing a checkbox enables Apply.
    Click(MainControl::kTuioSupport);
    EXPECT_TRUE(window_->FindWindow(MainControl::kApply)->IsEnabled());
    Click(MainControl::kApply);
    // Apply turns off only when the service answers, so the test pumps until then before reading
    // the settings back.
    EXPECT_TRUE(testing_wx::Pump([&] { return !window_->FindWindow(MainControl::kApply)->IsEnabled(); }));
    EXPECT_EQ(core_->Settings().tuio_support != 0, !tuio);
    EXPECT_TRUE(notifier_.Notices().empty());
    // With a device open, the title carries the connected mark.
    EXPECT_NE(window_->GetTitle().utf8_string().find("(Device Connected)"), std::string::npos);

    // A new start of the panel reads the value back from the service.
    ClosePanel();
    // A fresh window, so the checked state below can only come from the service.
    OpenPanel();
    core_->Start();
    ASSERT_TRUE(testing_wx::Pump([&] { return core_->HaveSettings(); }));
    EXPECT_EQ(window_->IsChecked(MainControl::kTuioSupport), !tuio);
    EXPECT_FALSE(window_->FindWindow(MainControl::kApply)->IsEnabled());
}

TEST_F(WxPanelWindowsTest, ResetDefaultSettingsStoresTheDefaultsAndTurnsAutostartOn) {
    core_->Start();
    ASSERT_TRUE(testing_wx::Pump([&] { return core_->HaveSettings() && core_->DeviceOpen(); }));
    // Turns TUIO off first, so that the reset's turning it on can be seen.
    if (window_->IsChecked(MainControl::kTuioSupport)) {
        Click(MainControl::kTuioSupport);
        Click(MainControl::kApply);
        ASSERT_TRUE(testing_wx::Pump([&] { return core_->Settings().tuio_support == 0; }));
    }
    // The sandbox starts with no autostart entry, so the reset's entry is visible.
    ASSERT_FALSE(autostart_->IsEnabled());
    Click(MainControl::kResetDefaults);
    // The defaults come back through the service, so the test waits for the checkbox.
    ASSERT_TRUE(testing_wx::Pump([&] { return window_->IsChecked(MainControl::kTuioSupport); }));
    EXPECT_EQ(core_->Settings().tuio_support, 1);
    EXPECT_TRUE(window_->IsChecked(MainControl::kFlashTuioSupport));
    EXPECT_TRUE(window_->IsChecked(MainControl::kHandwritingOptimization));
    EXPECT_FALSE(window_->IsChecked(MainControl::kDoubleClickOptimization));
    EXPECT_TRUE(window_->IsChecked(MainControl::kLaunchAtStartup));
    EXPECT_TRUE(autostart_->IsEnabled());
    EXPECT_FALSE(window_->FindWindow(MainControl::kApply)->IsEnabled());
}

// A user whose login already starts the panel confirms other options: the
// entry stays.
TEST_F(WxPanelWindowsTest, AnExistingAutostartEntrySurvivesApplyAndOk) {
    ClosePanel();
    // Written before the panel opens, so the window reads the entry at start.
    ASSERT_TRUE(autostart_->Set(true));
    OpenPanel();
    EXPECT_TRUE(window_->IsChecked(MainControl::kLaunchAtStartup));
    core_->Start();
    ASSERT_TRUE(testing_wx::Pump([&] { return core_->HaveSettings(); }));
    Click(MainControl::kTuioSupport);
    Click(MainControl::kApply);
    ASSERT_TRUE(testing_wx::Pump([&] { return !window_->FindWindow(MainControl::kApply)->IsEnabled(); }));
    EXPECT_TRUE(autostart_->IsEnabled());
    // Toggles back to the stored value; Apply stays enabled, so OK still has a change to send.
    Click(MainControl::kTuioSupport);
    ASSERT_TRUE(window_->FindWindow(MainControl::kApply)->IsEnabled());
    Click(MainCommand::kOk);
    // The service's answer to OK turns Apply off again.
    ASSERT_TRUE(testing_wx::Pump([&] { return !window_->FindWindow(MainControl::kApply)->IsEnabled(); }));
    EXPECT_TRUE(autostart_->IsEnabled());
}

// An entry made while the panel runs, its window put away: the window shows
// it checked when it opens, and OK keeps it.
TEST_F(WxPanelWindowsTest, AnAutostartEntryMadeWhileThePanelRunsShowsWhenTheWindowOpensAndSurvivesOk) {
    core_->Start();
    ASSERT_TRUE(testing_wx::Pump([&] { return core_->HaveSettings(); }));
    ASSERT_FALSE(window_->IsChecked(MainControl::kLaunchAtStartup));
    // Hidden, as Cancel leaves it behind a tray icon.
    window_->Hide();
    // The entry appears behind the hidden window's back.
    ASSERT_TRUE(autostart_->Set(true));
    // Opening must read the autostart entry again, not keep the value seen at start.
    presenter_->OnCommand(MainCommand::kOpen);
    EXPECT_TRUE(window_->IsChecked(MainControl::kLaunchAtStartup));
    Click(MainCommand::kOk);
    ASSERT_TRUE(testing_wx::Pump([&] { return !window_->FindWindow(MainControl::kApply)->IsEnabled(); }));
    EXPECT_TRUE(autostart_->IsEnabled());
}

TEST_F(WxPanelWindowsTest, ALaterPanelBringsTheHiddenWindowUp) {
    std::unique_ptr<platform::InstanceLock> lock;
    // Holding the instance lock makes this test process the running panel, so a later panel finds
    // it taken.
    ASSERT_EQ(platform::InstanceLock::TryAcquire(kInstanceLockName, lock), platform::InstanceLock::Outcome::Acquired);
    // Each request is handed to the loop with Post, so core_ handles it from the loop rather than
    // from inside the server's callback.
    auto requests = platform::InstanceRequestServer::Start(
        kInstanceRequestChannel, kRequestResetCalibration,
        [this](std::int32_t request) { loop_->Post([this, request] { core_->OnInstanceRequest(request); }); },
        [](const std::string&) {});
    ASSERT_TRUE(requests);
    // A window hidden before the toolkit has mapped it counts as shown again once the map arrives.
    ASSERT_TRUE(testing_wx::Pump([&] { return Mapped(window_); }));
    window_->Hide();
    ASSERT_TRUE(testing_wx::Pump([&] { return !window_->IsShown(); }));
    testing_support::ChildOptions options;
    options.program = KORVEX_PANEL_PATH;
    // Starts a second panel program; it should ask this one to show its window and exit with
    // status 0.
    testing_support::ChildProcess later(options);
    ASSERT_TRUE(later.Started());
    EXPECT_TRUE(testing_wx::Pump([&] { return window_->IsShown(); }));
    EXPECT_EQ(later.WaitExit(std::chrono::seconds(30)), 0);
    // Still shown after the later panel has ended.
    EXPECT_TRUE(window_->IsWindowShown());
}

TEST_F(WxPanelWindowsTest, TheHintUnlocksItsOkAfterTheCountDown) {
    std::vector<std::string> labels;
    bool lockedClickIgnored = false;
    // Every 50 ms, inside RunHint's modal loop, the watch reads the OK label and clicks OK.
    loop_->SetTimer(kWatchTimer, 50, [&] {
        for (wxWindow* top : wxTopLevelWindows) {
            auto* hint = dynamic_cast<WxHintDialog*>(top);
            if (hint == nullptr || !hint->IsShown()) continue;
            auto* ok = static_cast<wxButton*>(hint->FindWindow(wxID_OK));
            const std::string label = ok->GetLabel().utf8_string();
            // Keeps each label once, in the order seen.
            if (labels.empty() || labels.back() != label) labels.push_back(label);
            wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
            click.SetEventObject(ok);
            // A click on the locked OK must be ignored: the dialog still being modal afterwards
            // shows that.
            if (!ok->IsEnabled()) {
                ok->ProcessWindowEvent(click);
                lockedClickIgnored = hint->IsModal();
                continue;
            }
            // Killed before the enabled click, so no tick comes after the dialog has ended.
            loop_->KillTimer(kWatchTimer);
            ok->ProcessWindowEvent(click);
        }
    });
    // With a count-down of 1 the labels run "&OK(1)", "&OK(0)", then "&OK"; true means the dialog
    // ended with OK.
    EXPECT_TRUE(dialogs_->RunHint("Reset Touchscreen Data", "Please clean the surface.", 1));
    // Also stops the watch if the dialog ended without the enabled click.
    loop_->KillTimer(kWatchTimer);
    // A loaded machine may run both ticks before the watch looks again, so "&OK(0)" may be missed.
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.front(), "&OK(1)");
    EXPECT_EQ(labels.back(), "&OK");
    EXPECT_TRUE(lockedClickIgnored);
}

// Escape and the close box leave "Start Scopewell" and "Nubo Remote", which
// have no Cancel button (and get none); leaving Nubo Remote connects nothing.
TEST_F(WxPanelWindowsTest, EscapeAndTheCloseBoxLeaveTheDialogsWithoutCancel) {
    using testing_wx::DialogLeave;
    // Each pass leaves both dialogs one way: first by Escape, then by the close box.
    for (const DialogLeave leave : {DialogLeave::Escape, DialogLeave::CloseBox}) {
        const bool escape = leave == DialogLeave::Escape;
        // Leaves every modal dialog it sees by `leave` and records its title and buttons.
        testing_wx::DialogUser user(leave);
        // Each click opens a modal dialog and returns once the user object has left it.
        Click(MainCommand::kDiagnose);
        Click(MainCommand::kConnectNubo);
        EXPECT_EQ(user.Ignored(), 0) << escape;
        ASSERT_EQ(user.Seen().size(), 2u) << escape;
        EXPECT_EQ(user.Seen()[0].title, "Start Scopewell");
        EXPECT_EQ(user.Seen()[1].title, "Nubo Remote");
        // Nubo Remote offers only Connect, so Escape and the close box are its only ways out
        // without connecting.
        EXPECT_EQ(user.Seen()[1].buttons, std::vector<int>{WxNuboRemoteDialog::kConnect});
        EXPECT_FALSE(presenter_->NuboConnected()) << escape;
        EXPECT_EQ(window_->Text(MainCommand::kConnectNubo), "Connect Nubo") << escape;
    }
}

// In "Nubo Remote" Enter in the address presses Connect once the address is valid.
TEST_F(WxPanelWindowsTest, EnterInTheAddressPressesConnect) {
    // step counts the watch's ticks while Nubo Remote is modal.
    int step = 0;
    bool forced = false;
    bool stayedOnAnInvalidAddress = false;
    const auto pressEnter = [](wxWindow* address) {
        wxCommandEvent enter(wxEVT_TEXT_ENTER, WxNuboRemoteDialog::kAddress);
        enter.SetEventObject(address);
        address->ProcessWindowEvent(enter);
    };
    loop_->SetTimer(kWatchTimer, 50, [&] {
        for (wxWindow* top : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<WxNuboRemoteDialog*>(top);
            if (dialog == nullptr || !dialog->IsModal()) continue;
            auto* address = static_cast<wxTextCtrl*>(dialog->FindWindow(WxNuboRemoteDialog::kAddress));
            ++step;
            // Tick 1: an incomplete address; Enter must not close the dialog.
            if (step == 1) {
                address->SetValue("192.168.1");
                pressEnter(address);
            } else if (step == 2) {
                stayedOnAnInvalidAddress = true;
                address->SetValue("192.168.1.20");
                pressEnter(address);
            } else if (step > 40) {
                forced = true;
                dialog->EndModal(wxID_ABORT);
            }
        }
    });
    // True only when Connect ended the dialog with OK.
    EXPECT_TRUE(dialogs_->RunNuboRemote());
    loop_->KillTimer(kWatchTimer);
    EXPECT_TRUE(stayedOnAnInvalidAddress);
    // Exactly two ticks: the dialog closed right after the valid Enter.
    EXPECT_EQ(step, 2);
    EXPECT_FALSE(forced);
}

TEST_F(WxPanelWindowsTest, DiagnoseStartsTheToolFromTheProgramFolderOnTheSelectedFrame) {
    const std::string record = sandbox_->Folder() + "diagnose.txt";
    // A recorder stands where the tool is looked for; it writes the arguments it gets to `record`.
    panel_testing::WriteArgumentRecorder(sandbox_->ProgramDir() + "Scopewell", record);
    core_->Start();
    // The tool gets the frame chosen in the device list, so the test waits until the list shows
    // one.
    ASSERT_TRUE(testing_wx::Pump([&] { return core_->DeviceOpen() && !window_->Text(MainControl::kDeviceCombo).empty(); }));
    bool started = false;
    loop_->SetTimer(kWatchTimer, 50, [&] {
        for (wxWindow* top : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<WxToolsDialog*>(top);
            if (dialog == nullptr || !dialog->IsModal()) continue;
            // The first tick presses Start; later ticks wait for the recorder's file, then close
            // the dialog as the user would.
            if (!started) {
                started = true;
                wxCommandEvent click(wxEVT_BUTTON, WxToolsDialog::kStart);
                click.SetEventObject(dialog->FindWindow(WxToolsDialog::kStart));
                dialog->FindWindow(WxToolsDialog::kStart)->ProcessWindowEvent(click);
            } else if (std::filesystem::exists(record)) {
                loop_->KillTimer(kWatchTimer);
                dialog->EndModal(wxID_CANCEL);
            }
        }
    });
    Click(MainCommand::kDiagnose);
    loop_->KillTimer(kWatchTimer);
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    // The arguments are "/diagnose" and the selected frame's serial, one per line.
    EXPECT_EQ(text.str(), "/diagnose\nKXPANEL0001\n");
    EXPECT_TRUE(notifier_.Notices().empty());
}

TEST_F(WxPanelWindowsTest, AboutShowsTheFrameAndExitLeavesNoService) {
    core_->Start();
    ASSERT_TRUE(testing_wx::Pump([&] { return core_->DeviceOpen() && !window_->Text(MainControl::kDeviceCombo).empty(); }));
    std::string serial;
    // Posted work runs once About's modal loop runs, so it reads the serial from the open dialog
    // and closes it.
    loop_->Post([&serial] {
        for (wxWindow* top : wxTopLevelWindows) {
            if (auto* about = dynamic_cast<WxAboutDialog*>(top)) {
                serial = static_cast<wxTextCtrl*>(about->FindWindow(WxAboutDialog::kSerial))->GetValue().utf8_string();
                about->EndModal(wxID_OK);
            }
        }
    });
    // Menu commands reach the window under their WxMenuId, not their command number.
    wxCommandEvent about(wxEVT_MENU, WxMenuId(MainCommand::kAbout));
    window_->ProcessWindowEvent(about);
    // About shows the frame selected in the device list.
    EXPECT_EQ(serial, window_->Text(MainControl::kDeviceCombo));
    EXPECT_EQ(serial, "KXPANEL0001");

    wxCommandEvent exit(wxEVT_MENU, WxMenuId(MainCommand::kExit));
    // Exit quits the loop and stops the service.
    window_->ProcessWindowEvent(exit);
    EXPECT_TRUE(loop_->HasQuit());
    EXPECT_TRUE(core_->ServiceStopped());
    // The service's input pipe vanishes from the runtime folder once it has gone.
    EXPECT_TRUE(testing_wx::Pump([&] { return !sandbox_->RuntimeEntryExists("KXMultiServerPipeIn"); }));
}

}  // namespace
}  // namespace KX_MT_Service
