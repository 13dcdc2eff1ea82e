#pragma once

#include <string>

#include "platform/digitizer/DigitizerMatrices.h"
#include "platform/digitizer/VirtualDigitizerHidSystem.h"

namespace platform {

// The "Coordinate Transformation Matrix" (the X server's) and the "libinput
// Calibration Matrix" (the libinput driver's) of the X input devices of the
// virtual digitizers (their names begin with the digitizers' name and a
// blank), on the display `displayName`; a desktop without that display or
// without XInput 2 has none.
class XInputDigitizerMatrices final : public DigitizerMatrices {
public:
    explicit XInputDigitizerMatrices(std::string displayName)
        : displayName_(std::move(displayName)), devicePrefix_(std::string(kVirtualDigitizerDeviceName) + " ") {}

    std::vector<DeviceMatrix> Conflicting() override;
    bool ResetToIdentity(const DeviceMatrix& matrix) override;

    static constexpr const char* kProperties[] = {"Coordinate Transformation Matrix", "libinput Calibration Matrix"};

private:
    std::string displayName_;
    std::string devicePrefix_;
};

}  // namespace platform
