#pragma once

#include <functional>
#include <string>

#include "platform/digitizer/DigitizerMatrices.h"
#include "platform/notifier/Questions.h"

namespace KX_MT_Service {

inline constexpr char kResetDigitizerCaption[] = "Reset Digitizer Calibrate Data";
inline constexpr char kResetDigitizerText[] =
    "There is calibrate data of Digitizer Calibrate Tool. \n\nTo avoid confliction, we'll reset the data.\n\n"
    "Click the button \"Yes\" to reset the data.\n";

// After a calibration: a calibration the desktop's own tool left on the
// service's virtual digitizers would move every touch a second time, so the
// user is offered to set it back to the identity.
class DigitizerCalibrationCheck {
public:
    DigitizerCalibrationCheck(platform::DigitizerMatrices& matrices, platform::Questions& questions,
                              std::function<void(const std::string&)> logError)
        : matrices_(matrices), questions_(questions), logError_(std::move(logError)) {}

    void Run();

private:
    platform::DigitizerMatrices& matrices_;
    platform::Questions& questions_;
    std::function<void(const std::string&)> logError_;
};

}  // namespace KX_MT_Service
