#include "panel/ui/wx/WxToolkit.h"

#include <wx/app.h>
#include <wx/init.h>

#include "platform/display/XDisplayHandle.h"

namespace KX_MT_Service {
namespace {

class PanelWxApp final : public wxApp {
public:
    bool OnInit() override {
        // The window may be hidden behind the tray icon: the panel ends by its exit only.
        SetExitOnFrameDelete(false);
        return true;
    }
};

}  // namespace

std::unique_ptr<WxToolkit> WxToolkit::Start() {
    if (!platform::XDisplayAnswers()) return nullptr;
    wxApp::SetInstance(new PanelWxApp);
    static char name[] = "panel";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    if (!wxEntryStart(argc, argv)) return nullptr;
    if (!wxTheApp->CallOnInit()) {
        wxEntryCleanup();
        return nullptr;
    }
    return std::unique_ptr<WxToolkit>(new WxToolkit);
}

WxToolkit::~WxToolkit() {
    wxTheApp->OnExit();
    wxEntryCleanup();
}

}  // namespace KX_MT_Service
