#pragma once

#include <functional>
#include <string>

#include "commonlib/device/CUsbHid.h"

namespace scopewell {

// The tool's watch for frames coming and going: a device object that is never
// opened, only watching. Its handlers run on the watch's worker thread.
class FrameWatch final : public KX_MT_Service::CUsbHid {
public:
    using Handler = std::function<void(const std::u16string& path)>;

    FrameWatch(platform::HidSystem& system, Handler arrival, Handler removal)
        : CUsbHid(system), arrival_(std::move(arrival)), removal_(std::move(removal)) {}
    ~FrameWatch() override { StopDeviceWatch(); }

    // Frames of the maker's vendor id, any product id, with the frame's usage.
    void Start() {
        StartDeviceWatch(KX_MT_Service::kFrameVendorId, 0, KX_MT_Service::kFrameUsagePage,
                         KX_MT_Service::kFrameUsage);
    }

    void OnDeviceArrival(const std::u16string& path) override { arrival_(path); }
    void OnDeviceRemoval(const std::u16string& path) override { removal_(path); }

private:
    Handler arrival_;
    Handler removal_;
};

}  // namespace scopewell
