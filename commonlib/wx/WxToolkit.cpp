#include "commonlib/wx/WxToolkit.h"

#include <wx/app.h>
#include <wx/init.h>

#include "platform/display/XDisplayHandle.h"

namespace KX_MT_Service {
namespace {

class ProgramWxApp final : public wxApp {
public:
    bool OnInit() override {
        // A program's window may be hidden behind a tray icon: the program ends by its own exit only.
        SetExitOnFrameDelete(false);
        return true;
    }
};

}  // namespace

std::unique_ptr<WxToolkit> WxToolkit::Start(const std::string& programName) {
    // The probe stays connected until the toolkit has its own connection: a
    // server that loses its last client starts over, and a connection made
    // meanwhile fails.
    const platform::XDisplayHandle probe = platform::OpenXDisplay();
    if (!probe) return nullptr;
    wxApp::SetInstance(new ProgramWxApp);
    // The toolkit keeps argv for the life of the process.
    static std::string name;
    name = programName;
    static char* argv[] = {name.data(), nullptr};
    argv[0] = name.data();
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
