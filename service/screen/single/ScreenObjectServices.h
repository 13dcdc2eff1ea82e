#pragma once

#include <memory>
#include <string>

#include "commonlib/calibration/QuadMapping.h"
#include "commonlib/detect/screen/DeviceInfoRecord.h"
#include "commonlib/detect/screen/ScreenOptions.h"
#include "commonlib/point/TouchPointData.h"
#include "service/screen/digitizer/IDigitizerDevice.h"

namespace KX_MT_Service {

// Called on the frame's device thread for every record the screen object
// produces, frame markers included; the record lives only during the call.
using ScreenPointCallback = void (*)(const TouchPointData& record, void* user);

// The screen object of one frame: runs the device, detection and tracking on
// the device's own thread. Destroying it stops the device. As a digitizer's
// owner it drops its digitizer reference when told.
class IScreenObject : public IDigitizerOwner {
public:
    virtual void SetPointCallback(ScreenPointCallback callback, void* user) = 0;
    // The frame's calibration matrix, applied to the points that follow.
    virtual void SetCalibration(const Matrix4& matrix) = 0;
    virtual void ApplyScreenOptions(const ScreenOptions& options) = 0;
    // Called at once when the frame's information is known, else when it arrives.
    virtual void SetDeviceInfoCallback(DeviceInfoCallback callback, void* user) = 0;
    // The light-level reset; true when it finished or the frame has none.
    // Blocks until the frame answers or the reset times out.
    virtual bool ResetLightLevels() = 0;
    // The frame takes a scan rate from the host.
    virtual bool QueryOpenCapability() const = 0;
};

// What a single screen asks of the detection layer.
class ScreenObjectServices {
public:
    // Answer of OpenPhysicalDigitizerForScreen when the frame's digitizer
    // interface is not present yet and is being looked for.
    static constexpr int kDigitizerPending = 1;

    virtual ~ScreenObjectServices() = default;

    // Makes and starts the screen object of the frame at the HID path, with
    // the service's screen options and that per-application strategy. 0 on
    // success, else the layer's error code.
    virtual int OpenCvScreenByPath(const std::u16string& path, std::int32_t appStrategy,
                                   std::unique_ptr<IScreenObject>& screen) = 0;
    // Takes virtual digitizer `index` into `digitizer`; 0 on success.
    virtual int OpenVirtualDigitizerForScreen(std::shared_ptr<IDigitizerDevice>& digitizer, int index) = 0;
    // Makes the screen the digitizer's owner and gives the digitizer the
    // screen's calibration, inject values and physical size.
    virtual int AttachDigitizerToScreen(IScreenObject& screen, const std::shared_ptr<IDigitizerDevice>& digitizer) = 0;
    // The frame's own digitizer interface: 0 open, kDigitizerPending, else failed.
    virtual int OpenPhysicalDigitizerForScreen(IScreenObject* screen, std::shared_ptr<IDigitizerDevice>& digitizer) = 0;
    // Releases the owner, closes the digitizer and drops the reference.
    virtual int DetachAndCloseDigitizer(std::shared_ptr<IDigitizerDevice>& digitizer) = 0;
};

}  // namespace KX_MT_Service
