#include "commonlib/config/UiCalibration.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/config/ConfigValues.h"

namespace KX_MT_Service {
namespace {

// Reference points live in the 0..32768 touch square.
constexpr std::int32_t kMaxTouchCoordinate = 32768;

// A param as written. The common reader takes a value that is no finite
// number for 0, which would turn "nan" in the matrix into a quiet, different
// calibration; here it stays what it says. Read in the C locale, whatever
// the program's.
double ReadParam(const char* text) {
    static const locale_t numbers = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    if (numbers != static_cast<locale_t>(nullptr)) {
        char* end = nullptr;
        const double value = strtod_l(text, &end, numbers);
        if (end != text && !std::isfinite(value)) return value;
    }
    return ParseConfigReal(text);
}

std::string Sentence(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text + ".";
}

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
        const char* value = calibration->Attribute(name);
        if (value == nullptr) {
            GetErrorLog().LogError(" not find %s attribute\n", name);
            return false;
        }
        read[i] = ReadParam(value);
    }
    matrix = read;
    if (const tinyxml2::XMLElement* expected = uiConfig.FirstChildElement("calibration_expected_points")) {
        ReadReferencePoints(*expected, points);
    }
    return true;
}

bool IsUnsetCalibration(const CalibrationMatrix& matrix) {
    for (double value : matrix) {
        if (value != 0) return false;
    }
    return true;
}

std::string RefusedCalibrationNotice(const std::string& path, CalibrationFault fault, NoticeLayout layout) {
    const std::string what =
        path + ": its ui_config calibration is refused: the matrix " + DescribeCalibrationFault(fault);
    const std::string done = "touch goes on uncalibrated";
    const std::string toDo = "calibrate again in the panel (or Reset Calibration there), or empty its param0 to param15";
    if (layout == NoticeLayout::Line) return what + "; " + done + ". " + Sentence(toDo);
    return Sentence(what) + "\n\n" + Sentence(done) + "\n\n" + Sentence(toDo);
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
