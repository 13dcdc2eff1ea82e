/*
 * Builds the windowed tool and runs it until the window ends. It starts the toolkit and opens the
 * HID, process and service access. It then builds the window and the CScopewellDlg presenter over
 * them. It connects the window's controls, the app's requests and termination signals to the
 * presenter, and runs the loop, which the window quits when it ends. Afterwards every hook that
 * reaches the presenter or the boxes is cleared before they go out of scope, and the window is
 * destroyed last.
 */
#include "diagtool/ui/wx/WxScopewellUi.h"

#include <cstdio>
#include <memory>

#include "commonlib/device/OpenHidSystem.h"
#include "commonlib/loop/LoopNotifier.h"
#include "commonlib/wx/WxEventLoop.h"
#include "commonlib/wx/WxToolkit.h"
#include "diagtool/app/ScopewellApp.h"
#include "diagtool/report/ReportLog.h"
#include "diagtool/control/TouchSoftwareControl.h"
#include "diagtool/ui/ScopewellDlg.h"
#include "diagtool/ui/wx/WxScopewellWindow.h"
#include "platform/files/ProgramFolder.h"
#include "platform/process/ProcessControl.h"
#include "platform/process/TerminationSignals.h"
#include "platform/registry/Registry.h"
#include "platform/service/ServiceControl.h"

namespace scopewell {

int RunWindowedTool(CScopewellApp& app, bool genericReceiver) {
    std::unique_ptr<KX_MT_Service::WxToolkit> toolkit = KX_MT_Service::WxToolkit::Start("Scopewell");
    // Nothing below can run without a toolkit, so the caller gets 1.
    if (!toolkit) {
        std::fputs("Scopewell: no display answers\n", stderr);
        return 1;
    }
    platform::Clock& clock = platform::SystemClock();
    platform::ProcessControl& processes = platform::SystemProcessControl();
    std::unique_ptr<platform::HidSystem> hid = KX_MT_Service::OpenHidSystem(clock);
    std::unique_ptr<platform::ServiceControl> services = platform::MakeSystemServiceControl(processes);
    KX_MT_Service::WxEventLoop loop;
    TouchSoftwareControl touchSoftware(*services, clock, platform::Registry());
    // Made with new and released by Destroy at the end; its end callback quits the loop, which
    // makes Run return.
    auto* window = new WxScopewellWindow(loop, [&loop] { loop.Quit(); });
    // A change the store could not keep is shown at the window too: the
    // saves come from the loop and from the inspection's thread.
    KX_MT_Service::LoopNotifier boxes(loop, *window);
    platform::Registry().SetSaveFailureNotice([&boxes](const std::string& text) { ShowSaveFailure(text, boxes); });
    {
        CScopewellDlg dialog({loop, clock, *window, *window, *hid, processes, platform::Registry(), touchSoftware,
                              platform::ProgramFolder(), genericReceiver});
        window->SetHandlers({[&dialog] { dialog.OnInspect(); }, [&dialog] { dialog.OnCalibrate(); },
                             [&dialog] { dialog.OnSendReport(); },
                             [&dialog](const std::string& name) { dialog.OnFrameSelected(name); },
                             [&dialog] { dialog.OnClose(); }});
        // Each request is posted to the loop, so OnRequest runs on the UI thread, as the view
        // requires.
        const auto close = [&loop, &dialog](std::int32_t request) {
            loop.Post([&dialog, request] { dialog.OnRequest(request); });
        };
        app.SetRequestHandler(close);
        // SIGTERM and SIGINT close the tool as "/q" does, restoring the touch
        // service; a signal before the loop runs is handled once it does.
        platform::TerminationSignals signals([&close] { close(kToolRequestClose); });
        dialog.OnInitDialog();
        window->Show();
        loop.Run();
        // Save failures go back to the console notice, and the request and button handlers are
        // dropped, before the presenter goes out of scope.
        platform::Registry().SetSaveFailureNotice(ReportSaveFailure);
        app.SetRequestHandler(nullptr);
        window->SetHandlers({});
    }
    // The window outlives the presenter, which holds it as its view and notifier.
    window->Destroy();
    return 0;
}

}  // namespace scopewell
