#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commonlib/appnotify/AppNotifyChannel.h"
#include "platform/clock/Clock.h"
#include "platform/service/ServiceControl.h"

namespace platform {
class ProcessControl;
class RegistryStore;
}  // namespace platform

namespace scopewell {

// The touch service the tool stops while it runs.
inline constexpr const char* kTouchServiceName = "touchsvc";

// Keeps the touch software away from the frame while the tool runs: the
// "touchsvc" service is stopped once when the tool starts and started again
// when it closes, and the outside application is told to let the frame go.
// What is to be restored is kept in the registry until it has been: a tool
// that is killed leaves it to the next one.
class TouchSoftwareControl {
public:
    TouchSoftwareControl(platform::ServiceControl& services, platform::Clock& clock,
                         platform::RegistryStore& registry);
    ~TouchSoftwareControl();

    // Opens the app-notify channel and stops the service; always true. The
    // service is stopped only once its restore is saved; when that fails it
    // is left running and the failure is said on standard error and kept as
    // advice. A service that an earlier tool stopped and never started again
    // is restored at close as well. The advice on a failure is kept for
    // TakeStopAdvice: the stop runs before the report log opens.
    bool StopTouchService();
    // The advice texts of the stop step's failures, each once.
    std::vector<std::string> TakeStopAdvice();
    // Closes the channel and starts the service again when the tool stopped
    // it; true when nothing was to be restored or it runs again. A failed
    // restore's advice goes to the report log and to `advice`.
    bool RestoreTouchService(std::string* advice = nullptr);
    bool MustRestoreService() const;

    // The panel an inspection ended, until it is started again.
    std::string RememberedPanelPath() const;
    void SetRememberedPanelPath(const std::string& path);
    // Starts the panel of `programFolder` that an inspection ended (this
    // tool's, else the one an interrupted run stored) and forgets it.
    void RestorePanel(platform::ProcessControl& processes, const std::string& programFolder);

private:
    // The service's restore is marked in the registry from before the stop
    // until the start; needs no lock of ours (the store has its own). False
    // when the mark could not be saved (the store said why).
    bool MarkServiceRestore(bool pending);

    platform::ServiceControl& services_;
    platform::Clock& clock_;
    platform::RegistryStore& registry_;
    mutable std::mutex lock_;
    std::unique_ptr<KX_MT_Service::AppNotifyChannel> channel_;
    bool restoreService_ = false;
    std::vector<std::string> stopAdvice_;
    std::string panelPath_;
};

}  // namespace scopewell
