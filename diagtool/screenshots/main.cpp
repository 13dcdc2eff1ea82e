// Draws the tool's windows as they show the built-in demo frame and saves each
// as a PNG: scopewell_screenshots <folder> scopewell|inspection-report. Needs
// a display (Xvfb will do).
#include <cstdio>
#include <string>

#include "commonlib/scenario/Scenario.h"
#include "commonlib/mail/ReportMailSettings.h"
#include "commonlib/text/StringHelpers.h"
#include "commonlib/wx/WxEventLoop.h"
#include "commonlib/wx/WxScreenshotProgram.h"
#include "commonlib/wx/WxWindowPicture.h"
#include "diagtool/frames/FrameQueries.h"
#include "diagtool/ui/ScopewellView.h"
#include "diagtool/ui/wx/WxScopewellWindow.h"
#include "diagtool/ui/wx/WxToolReportDialog.h"

using namespace scopewell;

namespace {

// Builds the main window with fixed demo content, then pictures either that window or the report
// dialog, chosen by name. An unknown name prints an error and fails, and a picture that cannot be
// saved also makes the result false.
bool Shoot(KX_MT_Service::WxEventLoop& loop, const std::string& folder, const std::string& name) {
    bool ok = true;
    // The main window as the tool starts on the demo frame.
    const KX_MT_Service::SimFrameConfig demo = KX_MT_Service::DemoScenario().frames.at(0);
    // The window is created on the heap and ended with Destroy below, whichever name was given.
    auto* window = new WxScopewellWindow(loop, nullptr);
    window->SetPosition(wxPoint(0, 0));
    window->SetFrameList({KX_MT_Service::WideStringToString(FrameDisplayName(KX_MT_Service::StringToWideString(demo.serial)))},
                         0);
    // The touch-point count comes from the demo frame's firmware.
    window->SetText(kSupportPoints, std::to_string(SupportedTouchPoints(demo.firmware)));
    window->SetChecked(kPowerSaving, true);
    window->SetChecked(kSmoothOptimization, true);
    window->Enable(kSendReport, false);
    if (name == "scopewell") {
        // Only this branch shows the main window; the report dialog is pictured while the main
        // window stays hidden.
        window->wxDialog::Show();
        ok &= KX_MT_Service::SaveWindowPicture(window, folder + "scopewell.png");
    } else if (name == "inspection-report") {
        WxToolReportDialog report(nullptr);
        report.SetSender("technician@example.com");
        report.SetReceiver(KX_MT_Service::kSupportAddress);
        report.SetDescription("Frame " + demo.serial + " loses touches near the left edge since Monday.");
        report.SetStatus("");
        report.CentreOnScreen();
        report.wxDialog::Show();
        ok &= KX_MT_Service::SaveWindowPicture(&report, folder + "inspection-report.png");
        // Hidden again before the stack-held dialog leaves scope.
        report.wxDialog::Show(false);
    } else {
        std::fprintf(stderr, "scopewell_screenshots: no window \"%s\"\n", name.c_str());
        ok = false;
    }
    window->Destroy();
    KX_MT_Service::SettleWindows();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // The usage text lists the two window names that Shoot accepts.
    return KX_MT_Service::RunScreenshotProgram(
        argc, argv, {"scopewell_screenshots", "Scopewell", "scopewell|inspection-report"}, Shoot);
}
