#pragma once

#include <cstdint>
#include <string>

#include "commonlib/config/CompositeScreenConfig.h"
#include "commonlib/config/UiCalibration.h"

namespace KX_MT_Service {

// Calibration stores over the configuration object. Each writer saves and parses
// again; false without saving when its section or element is missing.
bool StoreUiCalibration(const CalibrationMatrix& matrix);
bool GetReferencePoints(ReferencePoints& points);
bool SaveScreenCalibration(const PhysicalScreenConfig& screen);

// Device markers. The `device_option` section that would hold them is not
// bound, so every device reads as rescaled with no stored height, and the
// writers keep nothing.
bool IsDeviceScaled(const std::u16string& devicePath);
void MarkDeviceScaled(const std::u16string& devicePath);
std::int32_t GetDeviceHeight(const std::u16string& devicePath);
void SetDeviceHeight(const std::u16string& devicePath, std::int32_t heightMm);

}  // namespace KX_MT_Service
