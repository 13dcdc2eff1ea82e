/*
 * Runs the panel process from its command line. RunPanel checks the base folders and tries the
 * one-instance lock; a start that finds the lock held only passes its request through PassRequest,
 * while the holder builds the UI, HID system, service console, core and devices in
 * RunFirstInstance and runs the event loop. The termination signal, service replies and answers,
 * and instance requests reach the core only through tasks posted to that loop. Objects are built
 * in an order where each takes references to those made before it.
 */
#include "panel/startup/PanelApp.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "commonlib/config/ConfigFileLocation.h"
#include "commonlib/device/OpenHidSystem.h"
#include "commonlib/log/BaseFolderCheck.h"
#include "commonlib/log/InputComplaints.h"
#include "commonlib/log/OnceNotice.h"
#include "panel/core/PanelCore.h"
#include "panel/core/PanelTrace.h"
#include "panel/device/PanelDevices.h"
#include "panel/service/CConsole.h"
#include "panel/startup/AutostartEntry.h"
#include "panel/startup/PanelSwitches.h"
#include "panel/startup/PanelUi.h"
#include "panel/ui/wx/WxPanelUi.h"
#include "platform/files/ProgramFolder.h"
#include "platform/files/PathVariables.h"
#include "platform/input/ChildProcessControl.h"
#include "platform/instance/InstanceLock.h"
#include "platform/instance/InstanceRequests.h"
#include "platform/notifier/Notifier.h"
#include "platform/process/ProcessControl.h"
#include "platform/process/TerminationSignals.h"
#include "platform/registry/Registry.h"

namespace KX_MT_Service {
namespace {

constexpr const char* kApplicationName = "Korvex Gestara";

}  // namespace

// A hidden start passes nothing and succeeds; a quit sends kRequestQuit whatever `request` holds.
int PassRequest(const PanelSwitches& switches, platform::Clock& clock) {
    if (switches.hidden) return 0;
    const std::int32_t request = switches.quit ? kRequestQuit : switches.request;
    // Records which process took the request, so the wait for a quit follows that panel rather
    // than the lock.
    platform::ProcessEndWatch taker;
    // If sending fails, an ordinary request ends here with 1, but a quit still goes on to wait for
    // the running panel to end.
    if (!platform::SendInstanceRequest(kInstanceRequestChannel, request, clock, platform::kRequestRetryMs, &taker)) {
        WritePanelError("the running panel does not take requests\n");
        if (!switches.quit) return 1;
    }
    if (!switches.quit) return 0;
    // In the tests, a quit aimed at a panel that never ends returns 1 only after at least 15000 ms
    // of the clock have passed.
    if (platform::WaitForInstanceEnd(kInstanceLockName, taker, clock)) return 0;
    WritePanelError("the running panel did not quit\n");
    return 1;
}

namespace {

// Builds everything the running panel needs, runs the UI until its loop quits, then returns 0;
// after Run returns, the locals are destroyed in the reverse of their build order.
int RunFirstInstance(const PanelSwitches& switches, platform::Clock& clock) {
    // The toolkit starts threads of its own; a termination must not end the panel on one of them.
    platform::TerminationSignals::Block();
    const std::string programFolder = platform::ProgramFolder();
    AutostartEntry autostart(AutostartEntry::DefaultBase(), programFolder + "panel");
    std::unique_ptr<PanelUi> ui = MakeWindowedUi({clock, autostart, programFolder, kApplicationName});
    // A null windowed UI means no display answers; the headless UI keeps the same loop-driven flow
    // without windows.
    if (!ui) {
        WritePanelError("no display answers: the panel runs without windows\n");
        ui = MakeHeadlessUi(clock);
    }
    EventLoop& loop = ui->Loop();
    // Stays null until the PanelCore exists; the signal and console callbacks are made before that
    // and read it only on the loop.
    PanelCore* core = nullptr;
    // SIGTERM runs the panel's exit on the loop.
    platform::TerminationSignals signals([&loop, &core] {
        // The signal handler only posts a task; on the loop, the core's exit runs if the core
        // exists, and otherwise the loop just quits.
        loop.Post([&loop, &core] {
            if (core != nullptr) core->Exit();
            else loop.Quit();
        });
    });
    // Made after the signals are blocked, so that no thread of the simulated
    // frames takes SIGTERM in their place.
    std::unique_ptr<platform::HidSystem> hid = OpenHidSystem(clock);
    // The service started later plays the same simulated timeline.
    if (const auto epoch = SimulationEpoch(*hid)) {
        // The last argument 1 replaces any value already in the environment, so the service sees
        // this panel's epoch.
        setenv(kSimulationEpochVariable, std::to_string(*epoch).c_str(), 1);
    }
    platform::ProcessControl& processes = platform::SystemProcessControl();
    platform::PosixChildProcessControl children(processes);
    PresenterHooks& hooks = ui->Hooks();
    // Service replies and answers are posted to the loop, errors go straight to the panel's error
    // output, and restart questions are asked through the hooks.
    CConsole console({children, clock,
                      [&loop, &core](ServiceLink::LaunchId launch, std::vector<std::uint8_t> reply) {
                          // The reply is moved into the posted task; `core` is read only when that
                          // task runs on the loop.
                          loop.Post([&core, launch, reply = std::move(reply)] { core->HandleReply(launch, reply); });
                      },
                      WritePanelError,
                      [&hooks] { return hooks.AskYesNo(kApplicationName, kRestartServerQuestion); },
                      [&loop, &core](ServiceLink::LaunchId launch) {
                          loop.Post([&core, launch] { core->OnServiceAnswered(launch); });
                      }});
    // ChooseServicePath gives nothing for a relative path, and then the path given on the command
    // line is used as it stands, or "console" beside the panel when none was given; for example,
    // "bin/console" stays "bin/console".
    const std::string servicePath = ChooseServicePath(switches, programFolder)
                                        .value_or(switches.servicePath.value_or(programFolder + "console"));
    PanelCore panel({loop, clock, ui->View(), hooks, console, *hid, processes, ui->Notifier(), autostart,
                     GetMessageDispatcher(), WritePanelTrace, WritePanelError},
                    servicePath, kApplicationName);
    // From here on, tasks posted by the signal and console callbacks reach this core.
    core = &panel;
    PanelDevices devices({loop, panel, hooks, *hid, clock, ui->Notifier(), GetMessageDispatcher(), WritePanelTrace,
                          WritePanelLog, WritePanelError},
                         ConfigFileLocation::ForThisUser(programFolder));
    hooks.SetComposites(devices.Composites());
    ui->Attach(panel, devices);
    // Only calibrate or reset-calibration requests given to the first start are kept for the
    // core's start; an open request changes nothing.
    if (switches.request == kRequestCalibrate || switches.request == kRequestResetCalibration) {
        panel.SetStartRequest(switches.request);
    }
    std::string error;
    // Requests from later starts are posted to the loop; every copy of the complaint handler
    // shares one InputComplaints through the shared_ptr.
    auto requests = platform::InstanceRequestServer::Start(
        kInstanceRequestChannel, kRequestResetCalibration,
        [&loop, &panel](std::int32_t request) { loop.Post([&panel, request] { panel.OnInstanceRequest(request); }); },
        [complaints = std::make_shared<InputComplaints>(WritePanelError, clock)](const std::string& why) {
            complaints->Report("request", "%s\n", why.c_str());
        },
        &error);
    // A failed request channel is reported, and the panel runs on without it.
    if (!requests) WritePanelError("no request channel: " + error + "\n");
    // This task is the loop's first start work; each later step checks HasExited because Start or
    // an earlier step may already have run the exit.
    loop.Post([&panel, &devices] {
        devices.CheckForeignDriver();
        // A box of the start may have run the exit in its own loop.
        if (!panel.HasExited()) panel.Start();
        if (!panel.HasExited()) devices.StartWatch();
        if (!panel.HasExited()) devices.TellOfRefusedSettings();
    });
    ui->Run();
    // Runs the exit if the loop quit without the service having been stopped.
    if (!panel.ServiceStopped()) panel.Exit();
    requests.reset();
    return 0;
}

}  // namespace

// Order matters here: path variables are anchored and the switches parsed first, the base folders
// are checked before the lock is tried, and only the lock holder goes on to run.
int RunPanel(const std::vector<std::string>& args) {
    platform::AnchorPathVariables();
    const PanelSwitches switches = ParseSwitches(args);
    platform::Clock& clock = platform::SystemClock();
    if (!BaseFoldersAllowRun()) return 1;
    std::unique_ptr<platform::InstanceLock> lock;
    std::string error;
    switch (platform::InstanceLock::TryAcquire(kInstanceLockName, lock, &error)) {
        case platform::InstanceLock::Outcome::HeldByOther:
            // Another panel holds the lock, so this start only passes its request and ends with
            // PassRequest's code.
            return PassRequest(switches, clock);
        case platform::InstanceLock::Outcome::Failed:
            // Without the lock the panel cannot tell whether another runs, nor
            // reach it: it must not go on as if it were alone.
            SayOnce("cannot run: " + error);
            return 1;
        case platform::InstanceLock::Outcome::Acquired:
            break;
    }
    // A quit with no other panel running ends here with 0 and starts nothing; the tests expect no
    // lock, channel or service left behind.
    if (switches.quit) return 0;
    // Registry refusals and save or load failures are each reported once through SayOnce.
    platform::Registry().SetRefusalNotice(SayOnce);
    // Standard error is the panel's log.
    platform::Registry().SetSaveFailureNotice(SayOnce);
    platform::Registry().SetLoadFailureNotice(SayOnce);
    return RunFirstInstance(switches, clock);
}

}  // namespace KX_MT_Service
