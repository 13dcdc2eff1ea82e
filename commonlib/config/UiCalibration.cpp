#include "commonlib/config/UiCalibration.h"

#include <cstdio>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/config/ConfigValues.h"

namespace KX_MT_Service {
namespace {

// Reference points live in the 0..32768 touch square.
constexpr std::int32_t kMaxTouchCoordinate = 32768;

}  // namespace

ReferencePoints DefaultReferencePoints() {
    return {{{8192, 8192}, {24576, 8192}, {8192, 24576}, {24576, 24576}}};
}

bool ReadUiCalibration(const tinyxml2::XMLElement& uiConfig, CalibrationMatrix& matrix, ReferencePoints& points) {
    const tinyxml2::XMLElement* calibration = uiConfig.FirstChildElement("calibration");
    if (calibration == nullptr) {
        GetErrorLog().LogError(" get %s ele error\n", "calibration");
        return false;
    }
    CalibrationMatrix read{};
    for (int i = 0; i < 16; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "param%d", i);
        const auto value = ReadRealAttribute(*calibration, name);
        if (!value) {
            GetErrorLog().LogError(" not find %s attribute\n", name);
            return false;
        }
        read[i] = *value;
    }
    matrix = read;
    if (const tinyxml2::XMLElement* expected = uiConfig.FirstChildElement("calibration_expected_points")) {
        ReadReferencePoints(*expected, points);
    }
    return true;
}

void WriteUiCalibration(tinyxml2::XMLElement& calibration, const CalibrationMatrix& matrix) {
    for (int i = 0; i < 16; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "param%d", i);
        calibration.SetAttribute(name, FormatConfigReal(matrix[i]).c_str());
    }
}

void ReadReferencePoints(const tinyxml2::XMLElement& element, ReferencePoints& points) {
    for (int i = 0; i < 4; ++i) {
        char xName[16];
        char yName[16];
        std::snprintf(xName, sizeof(xName), "point_%d_x", i);
        std::snprintf(yName, sizeof(yName), "point_%d_y", i);
        const auto x = ReadBoundedIntAttribute(element, xName, 0, kMaxTouchCoordinate, "reference point");
        const auto y = ReadBoundedIntAttribute(element, yName, 0, kMaxTouchCoordinate, "reference point");
        if (x && y) {
            points[i] = {*x, *y};
        }
    }
}

}  // namespace KX_MT_Service
