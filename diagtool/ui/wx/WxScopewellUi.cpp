#include "diagtool/ui/wx/WxScopewellUi.h"

#include <cstdio>
#include <memory>

#include "commonlib/device/OpenHidSystem.h"
#include "commonlib/wx/WxEventLoop.h"
#include "commonlib/wx/WxNotifier.h"
#include "commonlib/wx/WxToolkit.h"
#include "diagtool/app/ScopewellApp.h"
#include "diagtool/control/TouchSoftwareControl.h"
#include "diagtool/ui/ScopewellDlg.h"
#include "diagtool/ui/wx/WxScopewellWindow.h"
#include "platform/files/ProgramFolder.h"
#include "platform/process/ProcessControl.h"
#include "platform/registry/Registry.h"
#include "platform/service/ServiceControl.h"

namespace scopewell {

int RunWindowedTool(CScopewellApp& app, bool genericReceiver) {
    std::unique_ptr<KX_MT_Service::WxToolkit> toolkit = KX_MT_Service::WxToolkit::Start("Scopewell");
    if (!toolkit) {
        std::fputs("Scopewell: no display answers\n", stderr);
        return 1;
    }
    platform::Clock& clock = platform::SystemClock();
    platform::ProcessControl& processes = platform::SystemProcessControl();
    std::unique_ptr<platform::HidSystem> hid = KX_MT_Service::OpenHidSystem(clock);
    std::unique_ptr<platform::ServiceControl> services = platform::MakeSystemServiceControl(processes);
    KX_MT_Service::WxEventLoop loop;
    KX_MT_Service::WxNotifier notifier;
    TouchSoftwareControl touchSoftware(*services, clock, notifier);
    auto* window = new WxScopewellWindow(loop, [&loop] { loop.Quit(); });
    notifier.SetOwner(window);
    {
        CScopewellDlg dialog({loop, clock, *window, notifier, *hid, processes, platform::Registry(), touchSoftware,
                              platform::ProgramFolder(), genericReceiver});
        window->SetHandlers({[&dialog] { dialog.OnInspect(); }, [&dialog] { dialog.OnCalibrate(); },
                             [&dialog] { dialog.OnSendReport(); },
                             [&dialog](const std::string& name) { dialog.OnFrameSelected(name); },
                             [&dialog] { dialog.OnClose(); }});
        app.SetRequestHandler([&loop, &dialog](std::int32_t request) {
            loop.Post([&dialog, request] { dialog.OnRequest(request); });
        });
        dialog.OnInitDialog();
        window->Show();
        loop.Run();
        app.SetRequestHandler(nullptr);
        window->SetHandlers({});
    }
    notifier.SetOwner(nullptr);
    window->Destroy();
    return 0;
}

}  // namespace scopewell
