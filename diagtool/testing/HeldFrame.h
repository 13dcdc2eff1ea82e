#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "commonlib/device/CUsbHid.h"
#include "commonlib/device/HidEnumeration.h"
#include "commonlib/device/bulk/BulkChannel.h"
#include "commonlib/device/sim/SimulatedHidSystem.h"
#include "platform/bulk/BulkLink.h"

namespace scopewell::testing_tool {

// A simulated light-model frame (model 0x04, 3 axes a side) with `serial`.
inline std::unique_ptr<KX_MT_Service::SimulatedHidSystem> MakeLightFrame(const std::string& serial) {
    KX_MT_Service::Scenario scenario;
    std::string error;
    EXPECT_TRUE(KX_MT_Service::ParseScenario(
        "frame " + serial + " firmware=0x0410 leds=160,90 size_mm=700,394 axes=3,3 offset=3,3 rate=500\n", scenario,
        error))
        << error;
    return std::make_unique<KX_MT_Service::SimulatedHidSystem>(scenario);
}

// The path of the frame's own HID interface.
inline std::u16string FrameInterfacePath(platform::HidSystem& system) {
    for (const auto& info : system.Enumerate()) {
        if (info.caps.usagePage == KX_MT_Service::kFrameUsagePage) return info.path;
    }
    return {};
}

// Another program holds the frame's bulk interface: opening it fails busy.
inline void HoldBulkInterface(KX_MT_Service::SimulatedHidSystem& system, const std::u16string& framePath) {
    KX_MT_Service::DeviceListEntry bulk;
    ASSERT_TRUE(KX_MT_Service::FindSiblingInterface(system, KX_MT_Service::kBulkInterfaceClass, bulk,
                                                    KX_MT_Service::GetParentDevNode(system, framePath)));
    system.SetBulkOpenError(platform::StripBulkSuffix(bulk.path) + platform::kBulkPathSuffix, EBUSY);
}

}  // namespace scopewell::testing_tool
