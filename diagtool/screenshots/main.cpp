// Draws the tool's windows with sample contents and saves each as a PNG:
// scopewell_screenshots <folder> scopewell|inspection-report. Needs a display (Xvfb will do).
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/image.h>

#include <cstdio>
#include <string>

#include "commonlib/wx/WxEventLoop.h"
#include "commonlib/wx/WxToolkit.h"
#include "diagtool/ui/ScopewellView.h"
#include "diagtool/ui/wx/WxScopewellWindow.h"
#include "diagtool/ui/wx/WxToolReportDialog.h"

using namespace scopewell;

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: scopewell_screenshots <folder> scopewell|inspection-report\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    const std::string name = argv[2];
    std::unique_ptr<KX_MT_Service::WxToolkit> toolkit = KX_MT_Service::WxToolkit::Start("Scopewell");
    if (!toolkit) {
        std::fprintf(stderr, "scopewell_screenshots: no display answers\n");
        return 1;
    }
    wxInitAllImageHandlers();
    // Yield needs a running loop to hand the windows' events to.
    wxEventLoop events;
    wxEventLoopActivator active(&events);
    bool ok = true;
    {
        KX_MT_Service::WxEventLoop loop;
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
            ok &= Save(window, folder + "scopewell.png");
        } else if (name == "inspection-report") {
            WxToolReportDialog report(nullptr);
            report.SetSender("technician@example.com");
            report.SetReceiver("support@korvex.example");
            report.SetDescription("Frame KX0000000042 loses touches near the left edge since Monday.");
            report.SetStatus("");
            report.CentreOnScreen();
            report.wxDialog::Show();
            ok &= Save(&report, folder + "inspection-report.png");
            report.wxDialog::Show(false);
        } else {
            std::fprintf(stderr, "scopewell_screenshots: no window \"%s\"\n", name.c_str());
            ok = false;
        }
        window->Destroy();
        Settle();
    }
    return ok ? 0 : 1;
}
