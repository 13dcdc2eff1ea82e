#pragma once

#include <functional>
#include <string>
#include <thread>

#include "platform/hid/UdevHandles.h"
#include "platform/files/UniqueFd.h"

namespace platform {

// Watches udev for hidraw nodes and USB interfaces coming and going, on a
// thread of its own that the destructor stops and joins.
class UdevMonitor {
public:
    // Called on the monitor thread with the action ("add", "remove", ...) and
    // the device, which is valid only during the call.
    using Handler = std::function<void(const std::string& action, udev_device* device)>;

    explicit UdevMonitor(Handler handler);
    ~UdevMonitor();
    UdevMonitor(const UdevMonitor&) = delete;
    UdevMonitor& operator=(const UdevMonitor&) = delete;

    bool Running() const { return thread_.joinable(); }

private:
    void Run();

    Handler handler_;
    UdevPtr udev_;
    UdevMonitorPtr monitor_;
    UniqueFd stop_;
    std::thread thread_;
};

}  // namespace platform
