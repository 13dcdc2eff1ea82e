#pragma once

#include <string>
#include <vector>

#include "commonlib/detect/screen/CvScreenFactory.h"
#include "commonlib/device/HidEnumeration.h"
#include "commonlib/device/OpenHidSystem.h"

namespace KX_MT_Service::core_testing {

// The HID path of the frame with that serial among the frames the process
// sees (the simulated ones while KORVEX_SIM_FRAMES is set); empty when none.
inline std::u16string FramePathOf(const std::u16string& serial) {
    auto system = OpenHidSystem();
    std::vector<DeviceListEntry> frames;
    EnumerateHidDevices(*system, kFrameVendorId, kFrameProductId, frames, kFrameUsagePage, kFrameUsage);
    for (const DeviceListEntry& frame : frames) {
        std::u16string found;
        if (GetDeviceSerialString(*system, found, frame.path) == 0 && found == serial) return frame.path;
    }
    return {};
}

}  // namespace KX_MT_Service::core_testing
