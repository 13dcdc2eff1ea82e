/*
 * Creates a uinput touch device and writes batches of events to it. Setup enables the sync, key
 * and absolute event types, BTN_TOUCH, the direct property and each axis in kAxes with its range,
 * then sets the ids and the name and creates the device. Create opens the node and runs Setup, and
 * the destructor destroys the device through the same descriptor. Write turns each record into an
 * input_event with a zero time and sends the whole batch in one write.
 */
#include "platform/digitizer/UinputTouchDevice.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/digitizer/DigitizerReports.h"

namespace platform {

namespace {

struct AxisRange {
    std::uint16_t code;
    std::int32_t maximum;
};

// The ranges uinput announces. The slot axis tops out at 15, one below kSlotCount, and tracking
// ids go up to kMaxTrackingId.
constexpr AxisRange kAxes[] = {
    {ABS_X, kDigitizerMaxCoordinate},
    {ABS_Y, kDigitizerMaxCoordinate},
    {ABS_MT_SLOT, MultitouchEncoder::kSlotCount - 1},
    {ABS_MT_TRACKING_ID, MultitouchEncoder::kMaxTrackingId},
    {ABS_MT_POSITION_X, kDigitizerMaxCoordinate},
    {ABS_MT_POSITION_Y, kDigitizerMaxCoordinate},
    {ABS_MT_TOUCH_MAJOR, kDigitizerMaxCoordinate},
    {ABS_MT_TOUCH_MINOR, kDigitizerMaxCoordinate},
};

// Returns 0 on success, or the errno of the first ioctl that fails; no later step runs after a
// failure.
int Setup(int fd, const std::string& name) {
    if (ioctl(fd, UI_SET_EVBIT, EV_SYN) < 0 || ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0 ||
        ioctl(fd, UI_SET_EVBIT, EV_ABS) < 0 || ioctl(fd, UI_SET_KEYBIT, BTN_TOUCH) < 0 ||
        ioctl(fd, UI_SET_PROPBIT, INPUT_PROP_DIRECT) < 0) {
        return errno;
    }
    for (const AxisRange& axis : kAxes) {
        uinput_abs_setup setup{};
        setup.code = axis.code;
        // The tracking id needs a minimum of -1 because the encoder lifts a contact by writing -1;
        // every other axis starts at 0.
        setup.absinfo.minimum = axis.code == ABS_MT_TRACKING_ID ? -1 : 0;
        setup.absinfo.maximum = axis.maximum;
        if (ioctl(fd, UI_SET_ABSBIT, axis.code) < 0 || ioctl(fd, UI_ABS_SETUP, &setup) < 0) return errno;
    }
    uinput_setup device{};
    device.id.bustype = BUS_VIRTUAL;
    device.id.vendor = kDigitizerVendorId;
    device.id.product = kVirtualDigitizerProductId;
    // Copying at most one byte less than the buffer leaves the zeroed last byte as the terminator,
    // so a long name is cut short.
    std::strncpy(device.name, name.c_str(), UINPUT_MAX_NAME_SIZE - 1);
    if (ioctl(fd, UI_DEV_SETUP, &device) < 0 || ioctl(fd, UI_DEV_CREATE) < 0) return errno;
    return 0;
}

}  // namespace

bool UinputWritable(const char* path) { return ::access(path, W_OK) == 0; }

std::unique_ptr<UinputTouchDevice> UinputTouchDevice::Create(const std::string& name, int& error, const char* path) {
    // With O_NONBLOCK, a write that cannot proceed at once fails instead of waiting.
    UniqueFd fd(::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        error = errno;
        return nullptr;
    }
    error = Setup(fd.Get(), name);
    if (error != 0) return nullptr;
    return std::make_unique<UinputTouchDevice>(std::move(fd));
}

UinputTouchDevice::~UinputTouchDevice() { ioctl(fd_.Get(), UI_DEV_DESTROY); }

bool UinputTouchDevice::Write(std::span<const InputEventRecord> events) {
    std::vector<input_event> raw(events.size());
    std::transform(events.begin(), events.end(), raw.begin(), [](const InputEventRecord& e) {
        input_event event{};
        event.type = e.type;
        event.code = e.code;
        event.value = e.value;
        return event;
    });
    const std::size_t bytes = raw.size() * sizeof(input_event);
    const ssize_t written = ::write(fd_.Get(), raw.data(), bytes);
    // A short or failed write counts as failure; an empty batch writes 0 bytes and succeeds.
    return written == static_cast<ssize_t>(bytes);
}

}  // namespace platform
