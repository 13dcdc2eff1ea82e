#include "platform/input/UinputDevice.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

constexpr std::uint16_t kVendor = 0x7EB4;
constexpr std::uint16_t kProduct = 0x8E80;

bool Setup(int fd, const UinputDeviceSpec& spec, std::string& error) {
    auto fail = [&error](const char* what) {
        error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    if (!spec.keys.empty()) {
        if (::ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0) {
            return fail("UI_SET_EVBIT EV_KEY");
        }
        for (std::uint16_t key : spec.keys) {
            if (::ioctl(fd, UI_SET_KEYBIT, key) < 0) {
                return fail("UI_SET_KEYBIT");
            }
        }
    }
    if (!spec.relativeAxes.empty()) {
        if (::ioctl(fd, UI_SET_EVBIT, EV_REL) < 0) {
            return fail("UI_SET_EVBIT EV_REL");
        }
        for (std::uint16_t axis : spec.relativeAxes) {
            if (::ioctl(fd, UI_SET_RELBIT, axis) < 0) {
                return fail("UI_SET_RELBIT");
            }
        }
    }
    if (!spec.absoluteAxes.empty()) {
        if (::ioctl(fd, UI_SET_EVBIT, EV_ABS) < 0) {
            return fail("UI_SET_EVBIT EV_ABS");
        }
        for (std::uint16_t axis : spec.absoluteAxes) {
            uinput_abs_setup abs{};
            abs.code = axis;
            abs.absinfo.minimum = 0;
            abs.absinfo.maximum = spec.absoluteMax;
            if (::ioctl(fd, UI_SET_ABSBIT, axis) < 0 || ::ioctl(fd, UI_ABS_SETUP, &abs) < 0) {
                return fail("UI_ABS_SETUP");
            }
        }
    }
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = kVendor;
    setup.id.product = kProduct;
    std::strncpy(setup.name, spec.name.c_str(), UINPUT_MAX_NAME_SIZE - 1);
    if (::ioctl(fd, UI_DEV_SETUP, &setup) < 0) {
        return fail("UI_DEV_SETUP");
    }
    if (::ioctl(fd, UI_DEV_CREATE) < 0) {
        return fail("UI_DEV_CREATE");
    }
    return true;
}

}  // namespace

std::unique_ptr<UinputDevice> UinputDevice::Create(const std::string& nodePath, const UinputDeviceSpec& spec,
                                                   std::string& error) {
    const int fd = ::open(nodePath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = nodePath + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!Setup(fd, spec, error)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<UinputDevice>(fd);
}

UinputDevice::~UinputDevice() {
    ::ioctl(fd_, UI_DEV_DESTROY);
    ::close(fd_);
}

bool UinputDevice::Write(const std::vector<Event>& events) {
    std::vector<input_event> raw(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        raw[i].type = events[i].type;
        raw[i].code = events[i].code;
        raw[i].value = events[i].value;
    }
    const auto bytes = static_cast<ssize_t>(raw.size() * sizeof(input_event));
    ssize_t written = 0;
    do {
        written = ::write(fd_, raw.data(), static_cast<std::size_t>(bytes));
    } while (written < 0 && errno == EINTR);
    return written == bytes;
}

}  // namespace platform
