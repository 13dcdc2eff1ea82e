// Draws the panel's windows with sample contents and saves each as a PNG:
// panel_screenshots <folder>. Needs a display (Xvfb will do).
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/image.h>

#include <cstdio>
#include <string>

#include "commonlib/loop/HeadlessEventLoop.h"
#include "panel/core/MainControls.h"
#include "panel/core/PresenterHooks.h"
#include "panel/ui/ToolsPresenter.h"
#include "panel/ui/wx/WxAboutDialog.h"
#include "panel/ui/wx/WxCalibrationDialogs.h"
#include "panel/ui/wx/WxCalibrationScreen.h"
#include "panel/ui/wx/WxEventLoop.h"
#include "panel/ui/wx/WxMainWindow.h"
#include "panel/ui/wx/WxSmallDialogs.h"
#include "panel/ui/wx/WxToolkit.h"
#include "platform/notifier/Notifier.h"
#include "platform/process/ProcessControl.h"

using namespace KX_MT_Service;

namespace {

void Settle() {
    for (int i = 0; i < 20; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(25);
    }
}

bool Save(wxWindow* window, const std::string& path) {
    window->Raise();
    window->Update();
    Settle();
    const wxRect rect = window->GetScreenRect();
    wxBitmap bitmap(rect.width, rect.height);
    {
        wxScreenDC screen;
        wxMemoryDC memory(bitmap);
        memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
    }
    const bool saved = bitmap.ConvertToImage().SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
    std::fprintf(stderr, "%s %s\n", saved ? "saved" : "cannot save", path.c_str());
    return saved;
}

// One dialog on its own; the first window a process shows is the one that is drawn in time.
bool ShootDialog(EventLoop& loop, const std::string& folder, const std::string& name) {
    bool ok = true;
    if (name == "about") {
        WxAboutDialog about(nullptr, {"KXPANEL0001", "DeviceVersion  1.00", "Korvex Gestara Version 4.1308 (build 19172)",
                                     "2.50.0000", std::string("Homepage : ") + kHomepageAddress,
                                     std::string("Email : ") + kSupportAddress},
                            nullptr);
        about.Show();
        ok &= Save(&about, folder + "about.png");
        about.Hide();
    }

    if (name == "hint") {
        WxHintDialog hint(nullptr, loop, "Reset Touchscreen Data", kResetTouchscreenText, 10);
        hint.Start();
        hint.Show();
        ok &= Save(&hint, folder + "hint.png");
        hint.Hide();
    }

    if (name == "start-scopewell") {
        platform::ConsoleNotifier notifier;
        ToolsPresenter presenter(platform::SystemProcessControl(), notifier, "/", "KXPANEL0001", nullptr);
        WxToolsDialog tools(nullptr, presenter);
        tools.CentreOnParent();
        tools.Show();
        ok &= Save(&tools, folder + "start-scopewell.png");
        tools.Hide();
    }

    if (name == "calibration") {
        WxCalibrationScreen screen({0, 0, 1280, 1024}, nullptr);
        screen.ShowScreen(1280, 1024);
        screen.ShowCell({0, 0, 1280, 1024}, 0, 0, u"Press \"Esc\" to quit calibration");
        screen.ShowPrompt(CalibrationPrompt::Touch, "Please touch the sign", 640, 512);
        screen.PlaceMarker(320, 256);
        ok &= Save(screen.Window(), folder + "calibration.png");
        screen.Close(false);
    }

    if (name == "point-choice") {
        std::vector<TouchPointData> touches(3);
        const int positions[3][2] = {{8400, 8100}, {9800, 7300}, {7600, 9400}};
        for (int i = 0; i < 3; ++i) {
            touches[i].id = i + 1;
            touches[i].x = positions[i][0];
            touches[i].y = positions[i][1];
            touches[i].w = touches[i].h = 900;
        }
        WxPointChooserDialog chooser(nullptr, touches);
        chooser.ShowForPicture();
        ok &= Save(&chooser, folder + "point-choice.png");
        chooser.Hide();
    }

    if (name == "height-setting") {
        WxAdjustHeightDialog height(nullptr, u"KXPANEL0001", 1200);
        height.ShowForPicture();
        ok &= Save(&height, folder + "height-setting.png");
        height.Hide();
    }

    if (name == "nubo-remote") {
        WxNuboRemoteDialog nubo(nullptr);
        nubo.CentreOnParent();
        nubo.Show();
        ok &= Save(&nubo, folder + "nubo-remote.png");
        nubo.Hide();
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: panel_screenshots <folder> main-window|about|hint|start-scopewell|nubo-remote|"
                     "calibration|point-choice|height-setting\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    const std::string name = argv[2];
    std::unique_ptr<WxToolkit> toolkit = WxToolkit::Start();
    if (!toolkit) {
        std::fprintf(stderr, "panel_screenshots: no display answers\n");
        return 1;
    }
    wxInitAllImageHandlers();
    // Yield needs a running loop to hand the windows' events to.
    wxEventLoop events;
    wxEventLoopActivator active(&events);
    bool ok = true;
    {
        WxEventLoop loop;
        auto* window = new WxMainWindow("Korvex Gestara (Device Connected)", false);
        window->SetPosition(wxPoint(0, 0));
        window->SetChecked(MainControl::kTuioSupport, true);
        window->SetChecked(MainControl::kFlashTuioSupport, true);
        window->SetChecked(MainControl::kHandwritingOptimization, true);
        window->SetChecked(MainControl::kMouseKeyboardSimulation, true);
        window->SetChecked(MainControl::kNativeTouch, true);
        window->SetChecked(MainControl::kLaunchAtStartup, true);
        window->SetSliderPosition(MainControl::kScanRateSlider, 0);
        window->SelectComboEntry(MainControl::kDeviceCombo, "KXPANEL0001");
        window->SetText(MainControl::kFirmwareVersion, "2.50.0000");
        window->SetText(MainControl::kTouchPoints, "32 ");
        window->SetVisible(MainControl::kCompositeLabel, false);
        window->SetVisible(MainControl::kCompositePosition, false);
        window->SetVisible(MainControl::kHeightSetting, false);
        window->SetText(MainControl::kVersionText, "Version 4.1308 (build 19172)");
        for (const char* line : {"GetVersion", "GetParam: 0,0,1,1,1,0,0,1,1,1", "OpenUSB", "GetHardwareProperty"}) {
            window->AppendListLine(MainControl::kReplyList, line);
        }
        window->SetStatusLine(" running ok", false);
        if (name == "main-window") {
            window->Show();
            ok &= Save(window, folder + "main-window.png");
        } else if (name == "loading") {
            window->ShowLoading(40);
            ok &= Save(window->LoadingBox(), folder + "loading.png");
            window->HideLoading();
        } else {
            ok &= ShootDialog(loop, folder, name);
        }
        window->Destroy();
        Settle();
    }
    return ok ? 0 : 1;
}

