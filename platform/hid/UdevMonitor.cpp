/*
 * Sets up a udev netlink monitor filtered to hidraw nodes and USB interfaces, plus an eventfd used
 * for stopping. The monitor thread starts only when every step succeeds. That thread polls both
 * descriptors and passes each received device that has an action to the handler. The destructor
 * signals the eventfd and joins the thread.
 */
#include "platform/hid/UdevMonitor.h"
#include "platform/thread/ThreadName.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace platform {

UdevMonitor::UdevMonitor(Handler handler) : handler_(std::move(handler)), udev_(udev_new()) {
    // On any setup failure no thread is started, so Running() reports false.
    if (!udev_) return;
    monitor_.reset(udev_monitor_new_from_netlink(udev_.get(), "udev"));
    stop_ = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!monitor_ || !stop_.Valid() ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "hidraw", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "usb", "usb_interface") < 0 ||
        udev_monitor_enable_receiving(monitor_.get()) < 0) {
        monitor_.reset();
        return;
    }
    thread_ = std::thread([this] {
        platform::NameCurrentThread("udev-monitor");
        Run();
    });
}

UdevMonitor::~UdevMonitor() {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    // Writing 1 makes the eventfd readable, which wakes the poll in Run. The result is ignored
    // because join follows either way.
    [[maybe_unused]] const ssize_t n = ::write(stop_.Get(), &one, sizeof one);
    thread_.join();
}

void UdevMonitor::Run() {
    const int monitorFd = udev_monitor_get_fd(monitor_.get());
    for (;;) {
        pollfd fds[2] = {{stop_.Get(), POLLIN, 0}, {monitorFd, POLLIN, 0}};
        // A poll failure other than EINTR ends the thread for good, and no more events reach the
        // handler.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop descriptor is checked first, so shutdown wins even when device events are
        // pending.
        if (fds[0].revents & POLLIN) return;
        if (!(fds[1].revents & POLLIN)) continue;
        // The device is unreferenced at the end of each pass, which is why the handler may use it
        // only during the call.
        UdevDevicePtr device(udev_monitor_receive_device(monitor_.get()));
        if (!device) continue;
        const char* action = udev_device_get_action(device.get());
        if (action) handler_(action, device.get());
    }
}

}  // namespace platform
