#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commonlib/appnotify/AppNotifyChannel.h"
#include "platform/clock/Clock.h"
#include "platform/service/ServiceControl.h"

namespace scopewell {

// The touch service the tool stops while it runs.
inline constexpr const char* kTouchServiceName = "touchsvc";

// Keeps the touch software away from the frame while the tool runs: the
// "touchsvc" service is stopped once when the tool starts and started again
// when it closes, and the outside application is told to let the frame go.
class TouchSoftwareControl {
public:
    TouchSoftwareControl(platform::ServiceControl& services, platform::Clock& clock);
    ~TouchSoftwareControl();

    // Opens the app-notify channel and stops the service; always true. The
    // advice on a failure is kept for TakeStopAdvice: the stop runs before
    // the report log opens.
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

private:
    platform::ServiceControl& services_;
    platform::Clock& clock_;
    mutable std::mutex lock_;
    std::unique_ptr<KX_MT_Service::AppNotifyChannel> channel_;
    bool restoreService_ = false;
    std::vector<std::string> stopAdvice_;
    std::string panelPath_;
};

}  // namespace scopewell
