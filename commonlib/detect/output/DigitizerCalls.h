#pragma once

#include <cstdint>
#include <functional>

namespace KX_MT_Service {

// The set-up calls a screen makes on the digitizer bound to it. The digitizer's
// interface belongs to the service, so the service fills these when it binds a
// digitizer to a screen; an empty call is skipped.
struct DigitizerCalls {
    // `count` doubles of the row-major 4 x 4 calibration matrix.
    std::function<void(const double* entries, int count)> setCalibration;
    std::function<void(bool use, std::int32_t port)> setInject;
    // The touch surface in millimetres.
    std::function<void(std::int32_t width, std::int32_t height)> setPhysicalSize;
};

}  // namespace KX_MT_Service
