/*
 * Keeps one VirtualDigitizerDevice per index, created on first use under the pool lock and handed
 * out as a shared IDigitizerDevice after a successful Open. Every screen that acquires the same
 * index therefore shares one object and its open count. Also provides the probe for an installed
 * digitizer and the single-contact query consulted when a slot is first filled.
 */
#include "service/screen/digitizer/VirtualDigitizerPool.h"

#include "commonlib/device/HidEnumeration.h"
#include "platform/digitizer/DigitizerReports.h"

namespace KX_MT_Service {

VirtualDigitizerPool::VirtualDigitizerPool(platform::HidSystem& system, platform::Clock& clock)
    : system_(system),
      clock_(clock),
      vendorId_(platform::kDigitizerVendorId),
      productId_(platform::kVirtualDigitizerProductId) {}

bool VirtualDigitizerPool::Acquire(int index, VirtualDigitizerPool& pool, std::shared_ptr<IDigitizerDevice>& out) {
    if (index < 0) return false;
    // Holding the lock through creation and Open keeps two callers for one index from building two
    // objects.
    std::lock_guard guard(pool.lock_);
    const std::size_t slot = static_cast<std::size_t>(index);
    // Growing to index + 1 leaves lower slots null; Acquire(2) on an empty pool gives three slots
    // with 0 and 1 empty.
    if (pool.devices_.size() <= slot) pool.devices_.resize(slot + 1);
    if (!pool.devices_[slot]) {
        bool singleTouch = false;
        // The device kind is chosen only when the slot is empty; later calls reuse whatever object
        // is there.
        if (IsWindowsVersion60(singleTouch) && singleTouch) {
            pool.devices_[slot] = std::make_shared<VirtualSingleTouchDigitizerDevice>(index, pool.system_, pool.clock_);
        } else {
            pool.devices_[slot] = std::make_shared<VirtualDigitizerDevice>(index, pool.system_, pool.clock_);
        }
    }
    // On failure the object stays in its slot and out is left untouched.
    if (!pool.devices_[slot]->Open(pool.productId_, pool.vendorId_)) return false;
    out = pool.devices_[slot];
    return true;
}

std::shared_ptr<VirtualDigitizerDevice> VirtualDigitizerPool::DeviceAt(int index) const {
    std::lock_guard guard(lock_);
    if (index < 0 || static_cast<std::size_t>(index) >= devices_.size()) return nullptr;
    return devices_[static_cast<std::size_t>(index)];
}

std::size_t VirtualDigitizerPool::SlotCount() const {
    std::lock_guard guard(lock_);
    return devices_.size();
}

// Always clears flag and returns true, so Acquire always builds the multi-contact device.
bool IsWindowsVersion60(bool& flag) {
    flag = false;
    return true;
}

bool IsDigitizerInstalled(platform::HidSystem& system) {
    std::vector<DeviceListEntry> list;
    if (EnumerateHidDevices(system, platform::kDigitizerVendorId, platform::kVirtualDigitizerProductId, list,
                            platform::kDigitizerUsagePage, platform::kDigitizerUsage) > 0) {
        return true;
    }
    // The frame product id is tried only when no virtual digitizer was found.
    return EnumerateHidDevices(system, platform::kDigitizerVendorId, platform::kFrameDigitizerProductId, list,
                               platform::kDigitizerUsagePage, platform::kDigitizerUsage) > 0;
}

}  // namespace KX_MT_Service
