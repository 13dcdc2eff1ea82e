#pragma once

#include <cstdint>
#include <memory>

#include "commonlib/point/TouchPointData.h"
#include "service/config/DigitizerOptions.h"

namespace KX_MT_Service {

// The screen object that uses a digitizer; told to drop its reference when the
// digitizer lets it go.
class IDigitizerOwner {
public:
    virtual ~IDigitizerOwner() = default;
    virtual void ResetDigitizer() = 0;
};

// A touch output to a HID digitizer: takes one screen's points frame by frame.
class IDigitizerDevice {
public:
    virtual ~IDigitizerDevice() = default;
    // The touch surface's size in millimetres.
    virtual void SetPhysicalSize(std::int32_t width, std::int32_t height) = 0;
    virtual void SetOptions(const DigitizerOptions& options) = 0;
    // `count` doubles of the row-major 4 x 4 matrix (at most 16 are taken).
    virtual void SetCalibration(const double* entries, int count) = 0;
    virtual void SetInject(bool use, std::int32_t port) = 0;
    // `type` is a TouchPointType. False when the digitizer is not open.
    virtual bool OnTouch(int id, int type, int x, int y, int width, int height) = 0;
    // Between the two, finished frames wait for ReleaseSends instead of each
    // waking the sender, so that frames given together go out in one wake.
    virtual void HoldSends() {}
    virtual void ReleaseSends() {}
    virtual void SetOwner(IDigitizerOwner* owner) = 0;
    virtual void ReleaseOwner() = 0;
    virtual void Close() = 0;
};

// Copies a shared reference to a digitizer.
inline void CopyDigitizerPointer(const std::shared_ptr<IDigitizerDevice>& source,
                                 std::shared_ptr<IDigitizerDevice>& destination) {
    destination = source;
}

}  // namespace KX_MT_Service
