/*
 * Opens the n-th HID interface with digitizer usage that matches a vendor and product, and runs it
 * as a shared virtual digitizer. A user count means repeat opens only add one user, and only the
 * Close that takes the count from 1 to 0 stops the device. Each first open attempt posts an
 * integer event with result 0 on success or 1 on failure, keyed by the index. The single-touch
 * variant cuts touch input down to one forwarded contact before the base DigitizerDevice sees it.
 */
#include "service/screen/digitizer/VirtualDigitizerDevice.h"

#include <vector>

#include "commonlib/device/HidEnumeration.h"
#include "commonlib/event/EventBuilder.h"
#include "commonlib/log/ErrorLog.h"
#include "platform/digitizer/DigitizerReports.h"

namespace KX_MT_Service {

namespace {

// Event code posted on both success and failure of a first open; the second value is the result
// and the third the index.
constexpr std::int32_t kVirtualDigitizerEvent = 3;

}  // namespace

VirtualDigitizerDevice::VirtualDigitizerDevice(int index, platform::HidSystem& system, platform::Clock& clock)
    : DigitizerDevice(system, clock), index_(index) {}

bool VirtualDigitizerDevice::Open(std::uint16_t productId, std::uint16_t vendorId) {
    // An already open device only gains one user: no enumeration, report or event happens again.
    if (IsOpen()) {
        ++openCount_;
        return true;
    }
    std::vector<DeviceListEntry> list;
    EnumerateHidDevices(System(), vendorId, productId, list, platform::kDigitizerUsagePage, platform::kDigitizerUsage);
    std::unique_ptr<platform::HidDevice> device;
    // A negative index, or one at or past the end of the enumerated list, leaves device null and
    // falls to the failure path.
    if (index_ >= 0 && static_cast<std::size_t>(index_) < list.size()) {
        device = OpenInterface(list[static_cast<std::size_t>(index_)].path);
    }
    if (device && StartWith(std::move(device))) {
        GetEventBuilder().MakeIntEvent(kVirtualDigitizerEvent, 0, index_);
        ++openCount_;
        return true;
    }
    GetEventBuilder().MakeIntEvent(kVirtualDigitizerEvent, 1, index_);
    GetErrorLog().LogError("open virtual digitizer [%d] fail\n", index_);
    return false;
}

void VirtualDigitizerDevice::Close() {
    // A Close without a matching Open leaves the count at 0.
    int count = openCount_.load();
    // On a failed exchange, count is reloaded with the current value, so concurrent Closes each
    // take exactly one; count ends as the value before this Close's decrement, or 0 when nothing
    // was taken.
    while (count > 0 && !openCount_.compare_exchange_weak(count, count - 1)) {
    }
    // Only the Close that moved the count from 1 to 0 stops the device; a surplus Close sees 0 and
    // does nothing.
    if (count == 1) StopAndClose();
}

VirtualSingleTouchDigitizerDevice::VirtualSingleTouchDigitizerDevice(int index, platform::HidSystem& system,
                                                                     platform::Clock& clock)
    : VirtualDigitizerDevice(index, system, clock) {}

// Contacts reach the base device as id 0; frame markers and any other type pass through unchanged
// by the default branch.
bool VirtualSingleTouchDigitizerDevice::OnTouch(int id, int type, int x, int y, int width, int height) {
    if (!IsOpen()) return false;
    switch (type) {
        case kTouchDown:
            // Only the first finger down reports a down; later fingers are only recorded with
            // their down time.
            if (downTimes_.empty()) {
                primaryId_ = id;
                DigitizerDevice::OnTouch(0, kTouchDown, x, y, width, height);
            }
            downTimes_.emplace(id, Clock().NowMs());
            break;
        case kTouchMove:
            // Moves of any finger but the primary are dropped.
            if (id == primaryId_) DigitizerDevice::OnTouch(0, kTouchMove, x, y, width, height);
            break;
        case kTouchUp: {
            downTimes_.erase(id);
            // The base sees an up only when the last finger lifts, at that finger's position, even
            // if it was not the primary.
            if (downTimes_.empty()) {
                DigitizerDevice::OnTouch(0, kTouchUp, x, y, width, height);
                primaryId_ = -1;
            } else if (id == primaryId_) {
                // The primary lifted while others remain: the finger with the smallest down time
                // takes over and nothing is sent; on equal times the lowest id wins, since the map
                // iterates in id order and only a strictly smaller time replaces earliest.
                auto earliest = downTimes_.begin();
                for (auto it = downTimes_.begin(); it != downTimes_.end(); ++it) {
                    if (it->second < earliest->second) earliest = it;
                }
                primaryId_ = earliest->first;
            }
            break;
        }
        default:
            DigitizerDevice::OnTouch(id, type, x, y, width, height);
            break;
    }
    return true;
}

}  // namespace KX_MT_Service
