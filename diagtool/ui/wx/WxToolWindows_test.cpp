/*
 * Drives the tool's real wx windows with their presenters where a display is available and skips
 * otherwise. WxScopewellWindowTest builds the main window over a simulated frame, a WxEventLoop
 * and fakes for processes, registry and services, wires the window's handlers to a CScopewellDlg
 * and shows it. Tests then click controls by id and pump events until a condition holds. Other
 * tests check nested modal boxes against the loop, the layout of the inspection controls, box
 * widths with long paths, and the report dialog's Esc handling, prompts and server check. Failsafe
 * timers end a loop that a hung test would otherwise leave running.
 */
#include "diagtool/ui/wx/WxScopewellWindow.h"
#include "diagtool/ui/wx/WxToolReportDialog.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/evtloop.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commonlib/loop/HeadlessEventLoop.h"
#include "commonlib/mail/MailTestSupport.h"
#include "commonlib/mail/SmtpTestServer.h"
#include "commonlib/wx/WxDialogUser.h"
#include "commonlib/wx/WxEventLoop.h"
#include "commonlib/wx/WxTestSupport.h"
#include "commonlib/wx/WxToolkit.h"
#include "diagtool/SendReportDialog.h"
#include "diagtool/control/TouchSoftwareControl.h"
#include "diagtool/report/WorkFiles.h"
#include "diagtool/testing/HeldFrame.h"
#include "diagtool/testing/MemoryScopewellView.h"
#include "diagtool/testing/ToolFixture.h"
#include "diagtool/ui/ScopewellDlg.h"
#include "platform/clock/FakeClock.h"
#include "platform/notifier/RecordingNotifier.h"
#include "platform/process/FakeProcessControl.h"
#include "platform/registry/MemoryRegistryStore.h"
#include "platform/service/FakeServiceControl.h"
#include "testing/ScopedVariables.h"

namespace scopewell {
namespace {

// The tool's real windows, where a display answers.
class WxToolWindowsTest : public testing_tool::ToolFixture {
protected:
    // Asks the toolkit each time; a null toolkit means no display, and every test of this fixture
    // is then skipped.
    static bool HasDisplay() { return KX_MT_Service::testing_wx::TestToolkit("Scopewell") != nullptr; }
    void SetUp() override {
        // GTEST_SKIP returns from SetUp before the base fixture is set up, so TearDown repeats the
        // check and does not tear down what was never built.
        if (!HasDisplay()) GTEST_SKIP() << KX_MT_Service::testing_wx::NoDisplayReason();
        ToolFixture::SetUp();
    }
    void TearDown() override {
        if (HasDisplay()) ToolFixture::TearDown();
    }
};

// The real main window with its presenter on a simulated frame whose bulk
// interface another program holds; clicks are the controls' own events.
class WxScopewellWindowTest : public WxToolWindowsTest {
protected:
    void SetUp() override {
        WxToolWindowsTest::SetUp();
        // The base's skip only returns from the base SetUp, so this SetUp has to stop on its own.
        if (IsSkipped()) return;
        UseOwnRuntimeDir();
        frame_ = testing_tool::MakeLightFrame("KX0000000042");
        testing_tool::HoldBulkInterface(*frame_, testing_tool::FrameInterfacePath(*frame_));
        loop_ = std::make_unique<KX_MT_Service::WxEventLoop>();
        // The end callback records that the window ended and quits the loop, which tests read
        // through ended_.
        window_ = new WxScopewellWindow(*loop_, [this] {
            ended_ = true;
            loop_->Quit();
        });
        dialog_ = std::make_unique<CScopewellDlg>(CScopewellDlg::Links{*loop_, clock_, *window_, notifier_, *frame_,
                                                                       processes_, registry_, touchSoftware_,
                                                                       program_.str(), false, {}});
        // Handler order is inspect, calibrate, send report, frame selection, close.
        window_->SetHandlers({[this] { dialog_->OnInspect(); }, [this] { dialog_->OnCalibrate(); },
                              [this] { dialog_->OnSendReport(); },
                              [this](const std::string& name) { dialog_->OnFrameSelected(name); },
                              [this] { dialog_->OnClose(); }});
        dialog_->OnInitDialog();
        // Qualified because WxScopewellWindow has its own Show(id, shown), used in the layout
        // test, which hides the dialog's Show.
        window_->wxDialog::Show();
    }

    void TearDown() override {
        if (!HasDisplay()) return;
        // The presenter goes first because it refers to the window; Destroy only schedules
        // deletion, so events are pumped for 100 ms before the loop is dropped.
        dialog_.reset();
        window_->Destroy();
        // A condition that is never true makes Pump handle events for the whole given time.
        KX_MT_Service::testing_wx::Pump([] { return false; }, std::chrono::milliseconds(100));
        loop_.reset();
        WxToolWindowsTest::TearDown();
    }

    // Sends the control's own button event, so the path is the same as a real click.
    void Click(int id) { KX_MT_Service::testing_wx::Click(window_, id); }
    std::string Label(int id) { return window_->FindWindow(id)->GetLabel().utf8_string(); }
    bool Enabled(int id) { return window_->FindWindow(id)->IsEnabled(); }
    bool Shown(int id) { return window_->FindWindow(id)->IsShown(); }

    platform::Clock& clock_ = platform::SystemClock();
    std::unique_ptr<KX_MT_Service::SimulatedHidSystem> frame_;
    platform::RecordingNotifier notifier_;
    platform::FakeProcessControl processes_;
    platform::MemoryRegistryStore registry_;
    platform::FakeServiceControl services_{clock_};
    TouchSoftwareControl touchSoftware_{services_, clock_, registry_};
    std::unique_ptr<KX_MT_Service::WxEventLoop> loop_;
    WxScopewellWindow* window_ = nullptr;
    std::unique_ptr<CScopewellDlg> dialog_;
    bool ended_ = false;
};

// Walks one inspection from start to result through the window's own controls.
TEST_F(WxScopewellWindowTest, TheFrameIsShownAndInspectTurnsIntoCancelUntilTheResult) {
    auto* frames = dynamic_cast<wxChoice*>(window_->FindWindow(kFrameList));
    ASSERT_NE(frames, nullptr);
    // The frame made as "KX0000000042" is listed without its first two letters.
    EXPECT_EQ(frames->GetStringSelection().utf8_string(), "0000000042");
    EXPECT_EQ(dynamic_cast<wxTextCtrl*>(window_->FindWindow(kSupportPoints))->GetValue().utf8_string(), "10");
    EXPECT_TRUE(dynamic_cast<wxCheckBox*>(window_->FindWindow(kPowerSaving))->GetValue());
    // Sending a report needs a result, so the button starts disabled.
    EXPECT_FALSE(Enabled(kSendReport));
    EXPECT_FALSE(Shown(kProgress));
    // Calibrate enables only after posted work runs, hence the pump before the click.
    EXPECT_TRUE(KX_MT_Service::testing_wx::Pump([&] { return Enabled(kCalibrate); }));
    Click(kCalibrate);
    // One click starts exactly one process, with "/calibrate" as its only argument.
    ASSERT_EQ(processes_.started.size(), 1u);
    EXPECT_EQ(processes_.started[0].args, std::vector<std::string>{"/calibrate"});

    Click(kInspect);
    // The same button now reads the cancel text and the progress control shows, while the frame
    // list is locked for the run.
    ASSERT_TRUE(KX_MT_Service::testing_wx::Pump([&] { return Label(kInspect) == kCancelText; }));
    EXPECT_TRUE(Shown(kProgress));
    EXPECT_FALSE(Enabled(kFrameList));
    // The close box is refused while the inspection runs.
    window_->Close();
    // The refused close did not reach the end callback.
    EXPECT_FALSE(ended_);

    // The second click on the running button ends the run; once Send Report enables, progress is
    // gone, the result controls show and the frame list is free again.
    Click(kInspect);
    ASSERT_TRUE(KX_MT_Service::testing_wx::Pump([&] { return Enabled(kSendReport); }));
    EXPECT_FALSE(Shown(kProgress));
    EXPECT_TRUE(Shown(kResultPicture));
    EXPECT_TRUE(Shown(kResultLabel));
    EXPECT_TRUE(Enabled(kFrameList));
    window_->Close();
    // With nothing running, the close reaches the end callback and hides the window.
    EXPECT_TRUE(ended_);
    EXPECT_FALSE(window_->IsShown());
}


// Whether a modal dialog titled `title` is up.
bool ModalDialogUp(const std::string& title) {
    // Scans every top-level window; only modal dialogs whose title matches exactly count.
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = wxDynamicCast(window, wxDialog);
        if (dialog != nullptr && dialog->IsModal() && dialog->GetTitle().utf8_string() == title) return true;
    }
    return false;
}

int ModalDialogs() {
    int count = 0;
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = wxDynamicCast(window, wxDialog);
        // The bool adds 1 for each modal dialog and 0 otherwise.
        count += dialog != nullptr && dialog->IsModal();
    }
    return count;
}

// Ends the program's loop with `end` when a test did not.
class Failsafe {
public:
    // Arms a one-shot 30 s timer; when it fires it records that, runs `end`, then schedules the
    // main loop's exit if one runs. A test asserts Fired() is false to show it finished on its
    // own; destroying the Failsafe destroys the timer with it.
    explicit Failsafe(std::function<void()> end) {
        timer_.Bind(wxEVT_TIMER, [this, end = std::move(end)](wxTimerEvent&) {
            fired_ = true;
            end();
            if (wxEventLoopBase* main = wxTheApp->GetMainLoop()) main->ScheduleExit();
        });
        timer_.StartOnce(30000);
    }
    bool Fired() const { return fired_; }

private:
    wxTimer timer_;
    bool fired_ = false;
};

// A path of 200 characters without a blank in each box of the tool that
// names one: shown, the box is no wider than its frame, icon and button
// with the widest line a box takes.
TEST_F(WxScopewellWindowTest, ABoxWithALongPathIsNoWiderThanTheWidestLineABoxTakes) {
    using Notices = std::vector<platform::RecordingNotifier::Notice>;
    // The trailing slash lets cases append file and folder names directly.
    const std::string folder = KX_MT_Service::testing_wx::LongPath(program_.str() + "programs", "/korvex-touch") + "/";
    // Each case raises exactly one box through the tool's own code and returns what the recording
    // notifier got.
    const struct {
        const char* box;
        // Runs the tool's own code, which raises the box; the boxes raised.
        std::function<Notices()> raise;
    } cases[] = {
        {"a panel that cannot start for a calibration",
         [&] {
             // A fake clock and a headless loop keep this presenter off the window's real loop.
             platform::FakeClock clock;
             KX_MT_Service::HeadlessEventLoop loop(clock);
             testing_tool::MemoryScopewellView view;
             platform::RecordingNotifier boxes;
             // Makes the calibration program fail to start, which raises the box naming its path.
             processes_.startFails = true;
             CScopewellDlg dialog({loop, clock, view, boxes, *frame_, processes_, registry_, touchSoftware_, folder,
                                   false, {}});
             dialog.OnCalibrate();
             // Runs the work OnCalibrate posted, which is where the box is raised.
             loop.RunPending();
             loop.Quit();
             return boxes.Notices();
         }},
        {"a work folder that cannot be made",
         [&] {
             // Restores XDG_STATE_HOME when the case ends.
             testing_support::ScopedVariables state;
             state.Set("XDG_STATE_HOME", folder + "state");
             std::filesystem::create_directories(folder);
             // A plain file where the state folder belongs makes the work folder impossible to
             // create.
             testing_support::WriteBytes(folder + "state", "a file where the state folder belongs");
             platform::RecordingNotifier boxes;
             ::testing::internal::CaptureStderr();
             EXPECT_FALSE(OpenWorkFile("Scopewell.log", "w+", boxes));
             ::testing::internal::GetCapturedStderr();
             return boxes.Notices();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        const Notices raised = c.raise();
        ASSERT_EQ(raised.size(), 1u);
        // The box must name the long folder, or the width check would not test it.
        EXPECT_NE(raised[0].text.find(folder), std::string::npos) << raised[0].text;
        const wxSize shown = KX_MT_Service::testing_wx::ShownBoxSize(raised[0].title, raised[0].text);
        const wxSize empty = KX_MT_Service::testing_wx::ShownBoxSize(raised[0].title, "");
        // wxDefaultSize means the box could not be measured.
        ASSERT_NE(shown, wxDefaultSize);
        ASSERT_NE(empty, wxDefaultSize);
        // For example, with an empty-text box 300 px wide and kLineWidth 400, the long-path box
        // may be at most 700 px wide.
        EXPECT_LE(shown.x, empty.x + KX_MT_Service::WxNotifier::kLineWidth) << raised[0].text;
    }
}

// The tool's program loop, run as the program runs it: ending the dialog
// from within a box's own loop (a later start's "/q" or a signal arrives
// while a warning is up) ends the box and then the loop.
TEST_F(WxToolWindowsTest, EndingTheDialogEndsItsBoxesAndTheProgramsLoop) {
    KX_MT_Service::WxEventLoop loop;
    auto* window = new WxScopewellWindow(loop, [&loop] { loop.Quit(); });
    window->wxDialog::Show();
    int boxesWhileOpen = 0;
    bool sameBoxAgain = true;
    bool notifyReturned = false;
    // Each Notify runs a modal box with its own nested loop, and posts made before it run inside
    // that loop: the inner post runs under the first warning, the innermost under both boxes.
    loop.Post([&] {
        loop.Post([&] {
            // The same notice again while its box is up shows no second box;
            // another notice does, and both end with the dialog.
            window->Notify(platform::NoticeKind::Warning, "Warning", "no folder\n");
            // Exactly one modal box, the first warning, is up here, so this is false when the
            // repeat showed nothing.
            sameBoxAgain = ModalDialogs() != 1;
            // Posted before the Error box is raised, so it runs inside that box's loop with both
            // boxes up.
            loop.Post([&] {
                boxesWhileOpen = ModalDialogs();
                window->EndDialog();
            });
            window->Notify(platform::NoticeKind::Error, "Error", "restore failed\n");
        });
        window->Notify(platform::NoticeKind::Warning, "Warning", "no folder\n");
        // Reached only after EndDialog has closed both boxes and the first Notify returned.
        notifyReturned = true;
    });
    // Ends the window if the nested loops never unwind.
    Failsafe failsafe([window] { window->EndDialog(); });
    loop.Run();
    EXPECT_FALSE(failsafe.Fired()) << "the loop went on after the dialog ended";
    EXPECT_EQ(boxesWhileOpen, 2);
    EXPECT_FALSE(sameBoxAgain);
    EXPECT_TRUE(notifyReturned);
    EXPECT_EQ(ModalDialogs(), 0);
    EXPECT_FALSE(ModalDialogUp("Warning"));
    window->Destroy();
    KX_MT_Service::testing_wx::Pump([] { return false; }, std::chrono::milliseconds(100));
}

// What an inspection shows and hides never lies over another control or
// outside the window, nor squeezes one.
TEST_F(WxToolWindowsTest, TheInspectionsControlsNeverCoverEachOther) {
    KX_MT_Service::WxEventLoop loop;
    // No end callback, since this test never ends the window through it.
    auto* window = new WxScopewellWindow(loop, nullptr);
    window->wxDialog::Show();
    struct State {
        const char* name;
        bool progress;
        bool result;
    };
    // "ready again" checks that hiding the result returns to a clean layout.
    for (const State& state : {State{"ready", false, false}, State{"inspecting", true, false},
                               State{"inspected", false, true}, State{"ready again", false, false}}) {
        window->Show(kProgress, state.progress);
        window->Show(kResultPicture, state.result);
        window->Show(kResultLabel, state.result);
        // Lets the sizers lay out the new state before measuring.
        KX_MT_Service::testing_wx::Pump([] { return false; }, std::chrono::milliseconds(50));
        // The client area in screen coordinates, the same space GetScreenRect uses below.
        const wxRect client(window->ClientToScreen(wxPoint(0, 0)), window->GetClientSize());
        std::vector<wxWindow*> shown;
        for (const int id : {kCalibrate, kInspect, kProgress, kResultLabel, kResultPicture, kSendReport}) {
            wxWindow* control = window->FindWindow(id);
            ASSERT_NE(control, nullptr);
            if (control->IsShown()) shown.push_back(control);
        }
        // The group around the inspection's controls shows whole, and they lie within it.
        wxWindow* group = window->FindWindow(kInspect)->GetParent();
        // GetRect is relative to the group's parent, which is the window's client area here.
        EXPECT_TRUE(wxRect(window->GetClientSize()).Contains(group->GetRect())) << state.name << ": the group leaves the window";
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const wxRect rect = shown[i]->GetScreenRect();
            EXPECT_TRUE(client.Contains(rect)) << state.name << ": control " << shown[i]->GetId() << " leaves the window";
            // A control shorter than its best height has been squeezed.
            EXPECT_GE(rect.height, shown[i]->GetBestSize().y) << state.name << ": control " << shown[i]->GetId()
                                                              << " is squeezed";
            // Only the group's own children are compared with its client rect, because their
            // GetRect is relative to the group.
            if (shown[i]->GetParent() == group) {
                EXPECT_TRUE(wxRect(group->GetClientSize()).Contains(shown[i]->GetRect()))
                    << state.name << ": control " << shown[i]->GetId() << " leaves its group";
            }
            // Starting j after i checks each pair once.
            for (std::size_t j = i + 1; j < shown.size(); ++j) {
                EXPECT_FALSE(rect.Intersects(shown[j]->GetScreenRect()))
                    << state.name << ": controls " << shown[i]->GetId() << " and " << shown[j]->GetId() << " overlap";
            }
        }
    }
    window->Destroy();
    KX_MT_Service::testing_wx::Pump([] { return false; }, std::chrono::milliseconds(100));
}

// The user closes the tool and the touch service does not start again: the
// box that says so is up when a later start's "/q" or a signal closes the
// tool, which ends the box and the dialog.
TEST_F(WxScopewellWindowTest, ACloseFromOutsideEndsTheUsersCloseThatWaitsOnItsBox) {
    // The dialog as the program makes it, its boxes shown by the window.
    dialog_.reset();
    services_.services[kTouchServiceName].state = platform::ServiceState::Running;
    dialog_ = std::make_unique<CScopewellDlg>(CScopewellDlg::Links{*loop_, clock_, *window_, *window_, *frame_,
                                                                   processes_, registry_, touchSoftware_,
                                                                   program_.str(), false, {}});
    dialog_->OnInitDialog();
    // The service was running and now refuses to start, so the user's close has a service to
    // restore and an error box to show.
    services_.services[kTouchServiceName].startRefused = true;
    ASSERT_TRUE(touchSoftware_.MustRestoreService());
    bool boxWasUp = false;
    // Runs inside the Error box's nested loop, raised while the user's close below is still in
    // progress.
    loop_->Post([&] {
        boxWasUp = ModalDialogUp("Error");
        dialog_->OnRequest(kToolRequestClose);
    });
    Failsafe failsafe([this] { window_->EndDialog(); });
    // Returns only when the close from outside has ended the box and the dialog.
    window_->Close();
    EXPECT_FALSE(failsafe.Fired()) << "the box stayed up";
    EXPECT_TRUE(boxWasUp);
    EXPECT_TRUE(ended_);
    EXPECT_EQ(ModalDialogs(), 0);
}

class WxToolReportDialogTest : public WxToolWindowsTest {};

// Esc closes the window as its close box does: not while the server check or
// the sending runs.
TEST_F(WxToolReportDialogTest, EscClosesTheWindowUnlessItIsBusy) {
    // canClose is the busy flag negated, standing for the server check or sending.
    WxToolReportDialog window(nullptr);
    bool busy = true;
    window.SetHandlers({{}, {}, [&busy] { return !busy; }});
    bool stayedWhileBusy = false;
    const auto pressEscape = [&window] { KX_MT_Service::testing_wx::PressEscape(&window); };
    // Runs once ShowModal's loop is going: the first Esc is refused and the window stays modal;
    // after busy clears, the second Esc closes it.
    window.CallAfter([&] {
        pressEscape();
        stayedWhileBusy = window.IsModal();
        busy = false;
        pressEscape();
    });
    wxTimer failsafe;
    // Ends with wxID_ABORT, so a hang fails the wxID_CANCEL check instead of blocking.
    failsafe.Bind(wxEVT_TIMER, [&window](wxTimerEvent&) { window.EndModal(wxID_ABORT); });
    failsafe.StartOnce(30000);
    EXPECT_EQ(window.ShowModal(), wxID_CANCEL);
    EXPECT_TRUE(stayedWhileBusy);
}

TEST_F(WxToolReportDialogTest, TheBoxesArePromptedAndSendWaitsForTheServerCheck) {
    using namespace KX_MT_Service::mail_testing;
    TestCertificateAuthority ca("Korvex Test CA");
    ca.WritePem(dir_.str() + "ca.pem");
    SmtpTestServer server(ca.Issue("DNS:localhost,IP:127.0.0.1"), {});
    KX_MT_Service::WxEventLoop loop;
    // Made on the heap, so it is released with Destroy.
    auto* window = new WxToolReportDialog(nullptr);
    {
        // The presenter lives in this scope only, so it is gone before the window is destroyed.
        KX_MT_Service::diagtool::SendReportDialog presenter(
            *window, [&loop](std::function<void()> change) { loop.Post(std::move(change)); },
            LoopbackMailSettings(server.port(), "moVEr52pin", dir_.str() + "ca.pem"),
            {dir_.str() + "KX0000000042.vsr"}, false);
        window->SetHandlers({[&presenter] { presenter.OnSenderFocus(); }, [&presenter] { presenter.OnSend(); },
                             [&presenter] { return presenter.CanClose(); }});
        presenter.Start();
        window->wxDialog::Show();
        // Checked before any event is handled: on a display without a window
        // manager the box may take the real focus as soon as the pointer is
        // over the dialog, and that rightly clears the prompt.
        EXPECT_EQ(window->Sender(), "Enter the email for feedback: \"your.name@example.com\"");
        EXPECT_EQ(window->Receiver(), "support@korvex.example");
        wxWindow* send = window->FindWindow(1041);
        ASSERT_NE(send, nullptr);
        EXPECT_FALSE(send->IsEnabled()) << "Send waits for the server check";
        // canClose vetoes, so Close reports failure.
        EXPECT_FALSE(window->wxDialog::Close()) << "and so does closing";
        // The presenter reports closable once the server check is done, which also enables Send.
        ASSERT_TRUE(KX_MT_Service::testing_wx::Pump([&] { return presenter.CanClose(); }));
        EXPECT_TRUE(send->IsEnabled());

        // The sender's prompt goes the first time the box gets the focus.
        wxWindow* sender = window->FindWindow(1030);
        // A synthesized focus event reaches the bound handler without taking the real focus.
        wxFocusEvent focus(wxEVT_SET_FOCUS, sender->GetId());
        focus.SetEventObject(sender);
        sender->ProcessWindowEvent(focus);
        EXPECT_EQ(window->Sender(), "");
        window->SetSender("technician@example.com");
        // A second focus leaves text already in the box alone.
        sender->ProcessWindowEvent(focus);
        EXPECT_EQ(window->Sender(), "technician@example.com");
        // Drops the lambdas that refer to the presenter before it leaves scope.
        window->SetHandlers({});
    }
    window->Destroy();
    KX_MT_Service::testing_wx::Pump([] { return false; }, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace scopewell
