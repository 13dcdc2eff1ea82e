#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/hid/HidSystem.h"
#include "service/screen/digitizer/VirtualDigitizerDevice.h"

namespace KX_MT_Service {

// One virtual digitizer object per index for the whole service. The service
// makes one pool over its HID system and keeps it while screens may use it.
class VirtualDigitizerPool {
public:
    explicit VirtualDigitizerPool(platform::HidSystem& system, platform::Clock& clock = platform::SystemClock());

    // Opens (or counts one more user of) the digitizer at `index` and hands it
    // out. A device that fails to open stays in the pool for the next try.
    static bool Acquire(int index, VirtualDigitizerPool& pool, std::shared_ptr<IDigitizerDevice>& out);

    // The pool's device at `index`; null for an empty or missing slot.
    std::shared_ptr<VirtualDigitizerDevice> DeviceAt(int index) const;
    std::size_t SlotCount() const;

private:
    platform::HidSystem& system_;
    platform::Clock& clock_;
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<VirtualDigitizerDevice>> devices_;
    std::uint16_t vendorId_;
    std::uint16_t productId_;
};

// Whether the single-contact digitizer is wanted. The platform reports a
// modern desktop, so the answer is always no; the call itself never fails.
bool IsWindowsVersion60(bool& flag);

// True when a virtual digitizer, or else a frame's own digitizer interface, is present.
bool IsDigitizerInstalled(platform::HidSystem& system);

}  // namespace KX_MT_Service
