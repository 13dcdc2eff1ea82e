#include "platform/input/UinputInputSink.h"

#include <linux/input-event-codes.h>
#include <unistd.h>

#include <set>

#include "platform/input/ScanCodeTable.h"
#include "platform/input/VirtualKeyTable.h"

namespace platform {

std::array<UinputDeviceSpec, 3> UinputInputSink::DeviceSpecs() {
    const std::vector<std::uint16_t> buttons = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA};
    std::set<std::uint16_t> keys;
    for (std::uint16_t vk = 0; vk < 256; ++vk) {
        if (const std::uint16_t key = LinuxKeyOfVirtualKey(vk); key != 0) {
            keys.insert(key);
        }
    }
    for (std::uint16_t key : ScanCodeKeys()) {
        keys.insert(key);
    }
    UinputDeviceSpec absolute{"Korvex Touch absolute pointer", buttons, {}, {ABS_X, ABS_Y},
                              UinputEncoder::kAbsoluteMax};
    UinputDeviceSpec relative{"Korvex Touch relative pointer", buttons,
                              {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES}, {}, 0};
    UinputDeviceSpec keyboard{"Korvex Touch keyboard", {keys.begin(), keys.end()}, {}, {}, 0};
    return {absolute, relative, keyboard};
}

std::unique_ptr<UinputInputSink> UinputInputSink::Create(const std::string& nodePath, std::string& error) {
    std::array<std::unique_ptr<UinputDevice>, 3> devices;
    const auto specs = DeviceSpecs();
    for (std::size_t i = 0; i < specs.size(); ++i) {
        devices[i] = UinputDevice::Create(nodePath, specs[i], error);
        if (!devices[i]) {
            return nullptr;
        }
    }
    return std::make_unique<UinputInputSink>(std::move(devices));
}

UinputInputSink::UinputInputSink(std::array<std::unique_ptr<UinputDevice>, 3> devices)
    : devices_(std::move(devices)) {}

void UinputInputSink::SendInput(const InputRecord& record) {
    std::lock_guard<std::mutex> guard(lock_);
    const std::vector<UinputEvent> events = encoder_.Encode(record);
    std::vector<UinputDevice::Event> batch;
    for (std::size_t i = 0; i < events.size(); ++i) {
        batch.push_back({events[i].type, events[i].code, events[i].value});
        // Each device's run ends with its report; write it to that device.
        if (events[i].type == EV_SYN) {
            devices_[static_cast<std::size_t>(events[i].target)]->Write(batch);
            batch.clear();
        }
    }
}

std::unique_ptr<InputSink> MakeInputSink(const std::string& uinputPath, DroppingInputSink::Notice notice) {
    if (::access(uinputPath.c_str(), W_OK) != 0) {
        return std::make_unique<DroppingInputSink>(uinputPath + " is not writable; synthetic input is dropped",
                                                   std::move(notice));
    }
    std::string error;
    if (auto sink = UinputInputSink::Create(uinputPath, error)) {
        return sink;
    }
    return std::make_unique<DroppingInputSink>(
        "cannot create virtual input devices (" + error + "); synthetic input is dropped", std::move(notice));
}

}  // namespace platform
