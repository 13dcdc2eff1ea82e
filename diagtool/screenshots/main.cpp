// Draws the tool's windows with sample contents and saves each as a PNG:
// scopewell_screenshots <folder> scopewell|inspection-report. Needs a display (Xvfb will do).
#include <cstdio>
#include <string>

#include "commonlib/wx/WxEventLoop.h"
#include "commonlib/wx/WxScreenshotProgram.h"
#include "commonlib/wx/WxWindowPicture.h"
#include "diagtool/ui/ScopewellView.h"
#include "diagtool/ui/wx/WxScopewellWindow.h"
#include "diagtool/ui/wx/WxToolReportDialog.h"

using namespace scopewell;

namespace {

bool Shoot(KX_MT_Service::WxEventLoop& loop, const std::string& folder, const std::string& name) {
    bool ok = true;
    // The main window after a passed inspection of one frame.
    auto* window = new WxScopewellWindow(loop, nullptr);
    window->SetPosition(wxPoint(0, 0));
    window->SetFrameList({"0000000042", "1234AB"}, 0);
    window->SetText(kSupportPoints, "10");
    window->SetChecked(kPowerSaving, true);
    window->SetChecked(kSmoothOptimization, true);
    window->Enable(kSendReport, true);
    window->SetResultPicture(true);
    window->Show(kResultPicture, true);
    window->Show(kResultLabel, true);
    if (name == "scopewell") {
        window->wxDialog::Show();
        ok &= KX_MT_Service::SaveWindowPicture(window, folder + "scopewell.png");
    } else if (name == "inspection-report") {
        ToolModals modals;
        WxToolReportDialog report(nullptr, modals);
        report.SetSender("technician@example.com");
        report.SetReceiver("support@korvex.example");
        report.SetDescription("Frame KX0000000042 loses touches near the left edge since Monday.");
        report.SetStatus("");
        report.CentreOnScreen();
        report.wxDialog::Show();
        ok &= KX_MT_Service::SaveWindowPicture(&report, folder + "inspection-report.png");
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
    return KX_MT_Service::RunScreenshotProgram(
        argc, argv, {"scopewell_screenshots", "Scopewell", "scopewell|inspection-report"}, Shoot);
}
