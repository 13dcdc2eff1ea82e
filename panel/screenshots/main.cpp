// Draws the panel's windows with sample contents and saves each as a PNG:
// panel_screenshots <folder>. Needs a display (Xvfb will do).
#include <wx/textctrl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "commonlib/config/ConfigFileLocation.h"
#include "commonlib/config/UiCalibration.h"
#include "commonlib/device/DeviceIdentity.h"
#include "commonlib/scenario/Scenario.h"
#include "commonlib/device/sim/SimulatedHidSystem.h"
#include "commonlib/loop/HeadlessEventLoop.h"
#include "commonlib/text/StringHelpers.h"
#include "commonlib/wx/WxEventLoop.h"
#include "commonlib/wx/WxNotifier.h"
#include "commonlib/wx/WxScreenshotProgram.h"
#include "commonlib/wx/WxWindowPicture.h"
#include "panel/core/MainControls.h"
#include "panel/core/PresenterHooks.h"
#include "panel/report/WxSendReportDialog.h"
#include "panel/ui/MainPresenter.h"
#include "panel/ui/ToolsPresenter.h"
#include "panel/ui/wx/WxAboutDialog.h"
#include "panel/ui/wx/WxCalibrationDialogs.h"
#include "panel/ui/wx/WxCalibrationScreen.h"
#include "panel/ui/wx/WxMainWindow.h"
#include "panel/ui/wx/WxSmallDialogs.h"
#include "platform/notifier/Notifier.h"
#include "platform/process/ProcessControl.h"

using namespace KX_MT_Service;

namespace {

// The built-in demo frame as the panel reads it: its serial and what its HID
// strings tell.
struct DemoFrame {
    // The serial as the device reports it, turned from a wide string into a narrow one.
    std::string serial;
    DeviceInfo info;
};

// Builds the simulated HID system of the demo scenario and reads the serial and HID strings of the
// first touch frame it lists; with no frame the serial stays empty and info is left as
// constructed.
DemoFrame ReadDemoFrame() {
    platform::Clock& clock = platform::SystemClock();
    SimulatedHidSystem system(DemoScenario(), clock);
    DemoFrame frame;
    // Log lines of the reads are dropped.
    const auto quiet = [](const std::string&) {};
    const std::vector<std::u16string> paths = ListTouchFrames(system);
    if (paths.empty()) return frame;
    frame.serial = WideStringToString(ReadDeviceSerial(system, paths.front(), clock, quiet));
    ReadDeviceInfo(system, paths.front(), frame.info, quiet);
    return frame;
}

// Takes every notice and shows nothing, so the Send Log dialog can raise no message box while it
// is pictured.
class QuietBoxes final : public platform::Notifier {
public:
    void Notify(platform::NoticeKind, const std::string&, const std::string&) override {}
};

// A loopback port that takes connections and never answers; its port, 0 when none.
int OpenSilentListener(std::uint16_t& port) {
    // Port 0 in the address lets the system choose a free loopback port; getsockname reads the
    // chosen one back.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // A socket made before a later step failed is closed, so failure leaves nothing open.
        if (listener >= 0) ::close(listener);
        return -1;
    }
    port = ntohs(address.sin_port);
    return listener;
}

// Send Log while it sends: the server takes the connection and stays silent,
// so the dialog shows its stage and its pulsing gauge.
bool ShootSendLog(WxEventLoop& loop, const std::string& folder) {
    std::uint16_t port = 0;
    const int listener = OpenSilentListener(port);
    if (listener < 0) return false;
    // Points the report mail at the silent listener on 127.0.0.1.
    ReportMailSettings settings{"127.0.0.1", port, "report@korvex.example", "", kSupportAddress, ""};
    QuietBoxes boxes;
    bool ok = true;
    {
        // A user's log folder, as Send Log collects from it.
        const std::string logs = "/home/admin/.local/state/korvex/log";
        WxSendReportDialog dialog(nullptr, loop, settings,
                                  {logs + "/2026_12_14_09_12_03.log", logs + "/2026_12_14_09_12_03.kxg",
                                   logs + "/2026_12_13_17_40_11.exc.gz"},
                                  logs, &boxes);
        dialog.Presenter().Start();
        // Lets the windows settle up to 200 times, until the presenter reports it can close,
        // before the fields are filled.
        for (int i = 0; i < 200 && !dialog.Presenter().CanClose(); ++i) SettleWindows();
        dialog.Presenter().OnFromFocus();
        static_cast<wxTextCtrl*>(dialog.FindWindow(WxSendReportDialog::kReporter))->SetValue("Site admin");
        static_cast<wxTextCtrl*>(dialog.FindWindow(WxSendReportDialog::kFrom))->SetValue("admin@site.example");
        // The dialog connects to the listener, which accepts and never answers, so the picture
        // shows sending still in progress.
        dialog.Presenter().OnSend();
        dialog.CentreOnScreen();
        dialog.Show();
        ok = SaveWindowPicture(&dialog, folder + "send-log.png");
        // The silent server goes: the sending ends before the dialog does.
        ::close(listener);
        dialog.Hide();
    }
    return ok;
}

// The one timer of ShootBox; each call kills it by this id before returning.
constexpr TimerId kQuestionTimer = 1;

// A modal box, shown by `show`: its picture is taken from its own loop as
// `file`, and No (or OK) ends it.
bool ShootBox(EventLoop& loop, const std::string& file, const std::function<void()>& show) {
    bool ok = true;
    // show() blocks in the box's own modal loop, so the box is found and pictured from this timer,
    // which runs inside that loop.
    loop.SetTimer(kQuestionTimer, 100, [&] {
        for (wxWindow* top : wxTopLevelWindows) {
            auto* box = dynamic_cast<wxDialog*>(top);
            if (box == nullptr || !box->IsModal()) continue;
            // Killed before the picture, so each box is taken at most once.
            loop.KillTimer(kQuestionTimer);
            box->CentreOnScreen();
            ok &= SaveWindowPicture(box, file);
            // Ending the modal loop lets show() return.
            box->EndModal(wxID_NO);
        }
    });
    show();
    // Also stops the timer when show() returns without a modal box having been found.
    loop.KillTimer(kQuestionTimer);
    return ok;
}

// One dialog on its own; the first window a process shows is the one that is drawn in time.
bool ShootDialog(EventLoop& loop, const DemoFrame& demo, const std::string& folder, const std::string& name) {
    // Each name matches at most one branch; a name no branch knows pictures nothing and returns
    // true.
    bool ok = true;
    if (name == "about") {
        const AboutContent content{demo.serial,
                                   DeviceVersionText(demo.info),
                                   "Korvex Gestara Version 4.1308 (build 19172)",
                                   FirmwareText(demo.info),
                                   std::string("Homepage : ") + kHomepageAddress,
                                   std::string("Email : ") + kSupportAddress};
        WxAboutDialog about(nullptr, content, nullptr);
        about.Show();
        ok &= SaveWindowPicture(&about, folder + "about.png");
        about.Hide();
    }

    if (name == "hint") {
        WxHintDialog hint(nullptr, loop, "Reset Touchscreen Data", kResetTouchscreenText, 10);
        // Started before being shown, so the picture shows its started state.
        hint.Start();
        hint.Show();
        ok &= SaveWindowPicture(&hint, folder + "hint.png");
        hint.Hide();
    }

    if (name == "start-scopewell") {
        platform::ConsoleNotifier notifier;
        ToolsPresenter presenter(platform::SystemProcessControl(), notifier, "/", demo.serial, nullptr);
        WxToolsDialog tools(nullptr, presenter);
        tools.CentreOnParent();
        tools.Show();
        ok &= SaveWindowPicture(&tools, folder + "start-scopewell.png");
        tools.Hide();
    }

    if (name == "calibration") {
        WxCalibrationScreen screen({0, 0, 1280, 1024}, nullptr);
        screen.ShowScreen(1280, 1024);
        screen.ShowCell({0, 0, 1280, 1024}, 0, 0, u"Press \"Esc\" to quit calibration");
        // The prompt sits at the middle of the 1280 by 1024 screen: 640 and 512 are half of each.
        screen.ShowPrompt(CalibrationPrompt::Touch, "Please touch the sign", 640, 512);
        // The marker at a quarter of each side: 320 of 1280, 256 of 1024.
        screen.PlaceMarker(320, 256);
        ok &= SaveWindowPicture(screen.Window(), folder + "calibration.png");
        screen.Close(false);
    }

    if (name == "point-choice") {
        std::vector<TouchPointData> touches(3);
        const int positions[3][2] = {{8400, 8100}, {9800, 7300}, {7600, 9400}};
        for (int i = 0; i < 3; ++i) {
            // Touches get the ids 1, 2 and 3, each at its own position and 900 wide and high.
            touches[i].id = i + 1;
            touches[i].x = positions[i][0];
            touches[i].y = positions[i][1];
            touches[i].w = touches[i].h = 900;
        }
        WxCalibratePointChooseDlg chooser(nullptr, touches);
        chooser.ShowForPicture();
        ok &= SaveWindowPicture(&chooser, folder + "point-choice.png");
        chooser.Hide();
    }

    if (name == "height-setting") {
        // The dialog takes the serial as a wide string.
        WxAdjustHeightDlg height(nullptr, StringToWideString(demo.serial), 1200);
        height.ShowForPicture();
        ok &= SaveWindowPicture(&height, folder + "height-setting.png");
        height.Hide();
    }

    // Made outside the branches below, so the lambdas capture it by reference and it outlives
    // every show() they run.
    WxNotifier boxes;
    if (name == "disable-native-touch") {
        ok &= ShootBox(loop, folder + "disable-native-touch.png",
                       [&] { boxes.AskYesNo(kDisableNativeTouchCaption, kDisableNativeTouchText); });
    }

    if (name == "settings-passed-over") {
        // The run's config.xml cut off mid-file, as the panel says of it at its
        // start: paths of a checkout deep enough to break inside.
        ok &= ShootBox(loop, folder + "settings-passed-over.png", [&] {
            const std::string run = "/home/technician/work/customer-sites/src/korvex-touch/build/run/";
            ConfigFileLocation::Text cut;
            cut.path = run + "lib/korvex/config.xml";
            cut.userCopyPassedOver =
                run + "settings/config.xml does not parse (XML_ERROR_PARSING_ELEMENT at line 77)";
            boxes.Notify(platform::NoticeKind::Error, kConfigureFileErrorCaption,
                         PassedOverNotice(cut, NoticeLayout::Box));
        });
    }

    if (name == "calibration-refused") {
        // The user's config.xml with a calibration that folds the screen onto
        // a line, as the panel says of it at its start.
        ok &= ShootBox(loop, folder + "calibration-refused.png", [&] {
            boxes.Notify(platform::NoticeKind::Error, kConfigureFileErrorCaption,
                         RefusedCalibrationNotice("/home/technician/.config/korvex/config.xml",
                                                  CalibrationFault::Degenerate, NoticeLayout::Box));
        });
    }

    if (name == "nubo-remote") {
        WxNuboRemoteDialog nubo(nullptr);
        nubo.CentreOnParent();
        nubo.Show();
        ok &= SaveWindowPicture(&nubo, folder + "nubo-remote.png");
        nubo.Hide();
    }
    return ok;
}

// Builds the main window filled with the demo frame's data and then pictures it, its loading box,
// Send Log or a dialog from ShootDialog, according to name.
bool Shoot(WxEventLoop& loop, const std::string& folder, const std::string& name) {
    bool ok = true;
    const DemoFrame demo = ReadDemoFrame();
    // Created with new because a wx top-level window ends through Destroy below, not delete.
    auto* window = new WxMainWindow("Korvex Gestara (Device Connected)", false);
    window->SetPosition(wxPoint(0, 0));
    window->SetChecked(MainControl::kTuioSupport, true);
    window->SetChecked(MainControl::kFlashTuioSupport, true);
    window->SetChecked(MainControl::kHandwritingOptimization, true);
    window->SetChecked(MainControl::kMouseKeyboardSimulation, true);
    window->SetChecked(MainControl::kNativeTouch, true);
    window->SetChecked(MainControl::kLaunchAtStartup, true);
    window->SetSliderPosition(MainControl::kScanRateSlider, 0);
    // Selects the demo frame's serial, empty when the simulation lists no frame.
    window->SelectComboEntry(MainControl::kDeviceCombo, demo.serial);
    window->SetText(MainControl::kFirmwareVersion, FirmwareText(demo.info));
    window->SetText(MainControl::kTouchPoints, TouchPointsText(demo.info));
    window->SetVisible(MainControl::kCompositeLabel, false);
    window->SetVisible(MainControl::kCompositePosition, false);
    window->SetVisible(MainControl::kHeightSetting, false);
    // The settings shown log no touch data: no Send Log.
    window->SetVisible(MainControl::kSendLog, false);
    window->SetText(MainControl::kVersionText, "Version 4.1308 (build 19172)");
    // Sample lines for the reply list.
    for (const char* line : {"GetVersion", "GetParam: 0,0,1,1,1,0,0,1,1,1", "OpenUSB", "GetHardwareProperty"}) {
        window->AppendListLine(MainControl::kReplyList, line);
    }
    window->SetStatusLine(" running ok", false);
    if (name == "main-window") {
        window->Show();
        ok &= SaveWindowPicture(window, folder + "main-window.png");
    } else if (name == "service-stopped") {
        // A service that ends at once with status 3, between the watchdog's relaunches.
        window->SetStatusLine(ServiceNotRunningText(platform::ChildStatus::Exited(3)), true);
        window->Show();
        ok &= SaveWindowPicture(window, folder + "service-stopped.png");
    } else if (name == "loading") {
        window->ShowLoading(40);
        ok &= SaveWindowPicture(window->LoadingBox(), folder + "loading.png");
        window->HideLoading();
    } else if (name == "send-log") {
        // The main window exists but is not shown while Send Log and the other dialogs are
        // pictured.
        ok &= ShootSendLog(loop, folder);
    } else {
        ok &= ShootDialog(loop, demo, folder, name);
    }
    // SettleWindows after Destroy lets the pending destruction run before the next picture.
    window->Destroy();
    SettleWindows();
    return ok;
}

}  // namespace

// The names in the list are those that Shoot and ShootDialog picture; Shoot is called with each
// requested one.
int main(int argc, char** argv) {
    return RunScreenshotProgram(
        argc, argv,
        {"panel_screenshots", "panel",
         "main-window|service-stopped|about|hint|start-scopewell|nubo-remote|disable-native-touch|send-log|calibration|point-choice|"
         "height-setting|settings-passed-over|calibration-refused"},
        Shoot);
}
