#pragma once

#include <functional>
#include <string>

#include "commonlib/device/CUsbHid.h"

namespace KX_MT_Service {

// Watches the machine for touch frames (vendor 0x7EB4, any product, usage
// page 0x8C, usage 0xC1) and the other touch collections, and hands each
// arrival and removal, path upper-cased, to its handler on the watch's worker
// thread, in order. The watch stops before the object goes.
class FrameWatch final : public CUsbHid {
public:
    struct Handlers {
        std::function<void(const std::u16string&)> arrival;
        std::function<void(const std::u16string&)> collectionArrival;
        std::function<void(const std::u16string&)> removal;
    };

    FrameWatch(platform::HidSystem& system, Handlers handlers);
    ~FrameWatch() override;

    void Start();

    void OnDeviceArrival(const std::u16string& path) override;
    void OnCollectionArrival(const std::u16string& path) override;
    void OnDeviceRemoval(const std::u16string& path) override;

private:
    Handlers handlers_;
};

}  // namespace KX_MT_Service
