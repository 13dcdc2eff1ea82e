#pragma once

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "commonlib/device/OpenHidSystem.h"
#include "commonlib/loop/HeadlessEventLoop.h"
#include "diagtool/control/TouchPrograms.h"
#include "diagtool/control/TouchSoftwareControl.h"
#include "diagtool/testing/MemoryScopewellView.h"
#include "diagtool/ui/ScopewellDlg.h"
#include "platform/notifier/RecordingNotifier.h"
#include "platform/registry/FileRegistryStore.h"
#include "platform/service/FakeServiceControl.h"
#include "testing/WaitUntil.h"

namespace scopewell::testing_tool {

// The main dialog's presenter run as the tool runs it, on its own loop
// thread, with the real frame, processes and registry layers; the touch
// service is scripted and starts out running.
struct InProcessTool {
    InProcessTool(platform::ProcessControl& processes, const std::string& registryPath,
                  const std::string& programFolder)
        : hid(KX_MT_Service::OpenHidSystem(clock)),
          registry(registryPath),
          dialog({loop, clock, view, notifier, *hid, processes, registry, touchSoftware, programFolder, false, {},
                  RealTimeSampling()}) {
        services.services[kTouchServiceName].state = platform::ServiceState::Running;
        runner = std::thread([this] { loop.Run(); });
        OnLoop([this] { dialog.OnInitDialog(); });
    }
    ~InProcessTool() {
        OnLoop([this] { dialog.OnClose(); });
        loop.Quit();
        runner.join();
    }
    InProcessTool(const InProcessTool&) = delete;
    InProcessTool& operator=(const InProcessTool&) = delete;

    // A busy machine may take longer than the dialog's 15 s of real time
    // to start the frame's light tables.
    static SamplingSettings RealTimeSampling() {
        SamplingSettings settings;
        settings.startTimeoutMs = 120000;
        return settings;
    }
    template <typename Work>
    auto OnLoop(Work work) -> decltype(work()) {
        auto task = std::make_shared<std::packaged_task<decltype(work())()>>(work);
        auto answer = task->get_future();
        loop.Post([task] { (*task)(); });
        return answer.get();
    }
    // Inspects the frame shown and waits for the run to end.
    bool Inspect() {
        using namespace std::chrono_literals;
        OnLoop([this] { dialog.OnInspect(); });
        return testing_support::WaitUntil(
            [this] { return OnLoop([this] { return !dialog.InspectionRunning() && view.IsEnabled(kSendReport); }); },
            120s);
    }

    platform::Clock& clock = platform::SystemClock();
    KX_MT_Service::HeadlessEventLoop loop{clock};
    MemoryScopewellView view;
    platform::RecordingNotifier notifier;
    std::unique_ptr<platform::HidSystem> hid;
    platform::FileRegistryStore registry;
    platform::FakeServiceControl services{clock};
    TouchSoftwareControl touchSoftware{services, clock, registry};
    CScopewellDlg dialog;
    std::thread runner;
};

}  // namespace scopewell::testing_tool
