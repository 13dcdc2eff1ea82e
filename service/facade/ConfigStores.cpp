/*
 * Every function here reaches the configuration through GetGestureServerHost().Config(), so the
 * first call creates the host from whatever gesture layer is installed at that moment.
 */
#include "service/facade/ConfigStores.h"

#include "service/config/ServiceConfig.h"
#include "service/facade/GestureServerHost.h"

namespace KX_MT_Service {

bool StoreUiCalibration(const CalibrationMatrix& matrix) {
    ServiceConfig& config = GetGestureServerHost().Config();
    // The section check runs first, so SetUiCalibration is never called without a ui_config. A
    // ui_config that has no calibration element makes SetUiCalibration fail, and then nothing is
    // saved.
    if (config.Section(ConfigSection::UiConfig) == nullptr || !config.SetUiCalibration(matrix)) {
        return false;
    }
    return config.SaveAndParse();
}

bool GetReferencePoints(ReferencePoints& points) {
    const ServiceConfig& config = GetGestureServerHost().Config();
    if (config.Section(ConfigSection::UiConfig) == nullptr) {
        return false;
    }
    // `points` is written only on success. On failure the caller's array keeps what it held.
    points = config.GetReferencePoints();
    return true;
}

bool SaveScreenCalibration(const PhysicalScreenConfig& screen) {
    ServiceConfig& config = GetGestureServerHost().Config();
    if (!config.WritePhysicalScreenCalibration(screen)) {
        return false;
    }
    return config.SaveAndParse();
}

bool IsDeviceScaled(const std::u16string&) { return true; }

void MarkDeviceScaled(const std::u16string&) {}

std::int32_t GetDeviceHeight(const std::u16string&) { return 0; }

void SetDeviceHeight(const std::u16string&, std::int32_t) {}

}  // namespace KX_MT_Service
