#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "service/screen/digitizer/DigitizerDevice.h"

namespace KX_MT_Service {

// The n-th virtual digitizer in enumeration order, shared by every screen
// that uses it: each successful Open counts one user, each Close one less,
// and the last Close stops it.
class VirtualDigitizerDevice : public DigitizerDevice {
public:
    VirtualDigitizerDevice(int index, platform::HidSystem& system,
                           platform::Clock& clock = platform::SystemClock());

    bool Open(std::uint16_t productId, std::uint16_t vendorId);
    void Close() override;

    int Index() const { return index_; }
    int OpenCount() const { return openCount_.load(); }

private:
    const int index_;
    std::atomic<int> openCount_{0};
};

// Forwards only one contact, always as contact 0: the first finger down is the
// primary; when it lifts while others stay, the earliest of them takes over
// without anything being sent.
class VirtualSingleTouchDigitizerDevice final : public VirtualDigitizerDevice {
public:
    VirtualSingleTouchDigitizerDevice(int index, platform::HidSystem& system,
                                      platform::Clock& clock = platform::SystemClock());

    bool OnTouch(int id, int type, int x, int y, int width, int height) override;

private:
    int primaryId_ = -1;
    std::map<int, std::uint64_t> downTimes_;
};

}  // namespace KX_MT_Service
