/*
 * Reads a 4x4 calibration matrix and four reference points from XML, writes them back, and
 * composes the texts that refuse a calibration. The `CalibrationPlace` values name where a
 * calibration sits in the file: the `ui_config` one, a composite member or a grid cell.
 * `RefusedCalibrationNotice` and `RefusedCalibrationCommand` fill these into their sentences.
 */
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

// Capitalises a leading ASCII lowercase letter and appends a period; an empty text becomes ".".
std::string Sentence(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text + ".";
}

}  // namespace

// The common reader takes a value that is no finite number for 0, which
// would turn "nan" in a matrix into a quiet, different calibration; here it
// stays what it says. Read in the C locale, whatever the program's.
double ReadCalibrationParam(const char* text) {
    // The locale is created once; if creation fails, every value goes to `ParseConfigReal`.
    static const locale_t numbers = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    if (numbers != static_cast<locale_t>(nullptr)) {
        char* end = nullptr;
        const double value = strtod_l(text, &end, numbers);
        // Only a parsed, non-finite value is returned here; finite values, and text that does not
        // parse, go to the common reader. For example, "nan" returns NaN, while "1.5" is read by
        // `ParseConfigReal`.
        if (end != text && !std::isfinite(value)) return value;
    }
    return ParseConfigReal(text);
}

ReferencePoints DefaultReferencePoints() {
    return {{{8192, 8192}, {24576, 8192}, {8192, 24576}, {24576, 24576}}};
}

// Point i goes to slots 2i and 2i+1, so point 3 ends up in slots 6 and 7.
std::array<std::int32_t, 8> PointListOf(const ReferencePoints& points) {
    std::array<std::int32_t, 8> list{};
    for (std::size_t i = 0; i < points.size(); ++i) {
        list[2 * i] = points[i].x;
        list[2 * i + 1] = points[i].y;
    }
    return list;
}

bool ReadUiCalibration(const tinyxml2::XMLElement& uiConfig, CalibrationMatrix& matrix, ReferencePoints& points) {
    const tinyxml2::XMLElement* calibration = uiConfig.FirstChildElement("calibration");
    if (calibration == nullptr) {
        GetErrorLog().LogError(" get %s ele error\n", "calibration");
        return false;
    }
    CalibrationMatrix read{};
    // A missing param returns false before the expected points are read, so `points` is also left
    // untouched.
    for (int i = 0; i < 16; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "param%d", i);
        const char* value = calibration->Attribute(name);
        if (value == nullptr) {
            GetErrorLog().LogError(" not find %s attribute\n", name);
            return false;
        }
        read[i] = ReadCalibrationParam(value);
    }
    matrix = read;
    // Without `calibration_expected_points`, the points keep their previous values and the call
    // still returns true.
    if (const tinyxml2::XMLElement* expected = uiConfig.FirstChildElement("calibration_expected_points")) {
        ReadReferencePoints(*expected, points);
    }
    return true;
}

bool IsUnsetCalibration(const CalibrationMatrix& matrix) {
    for (double value : matrix) {
        // NaN compares unequal to 0, so a NaN matrix is never taken as unset; -0.0 counts as zero.
        if (value != 0) return false;
    }
    return true;
}

CalibrationPlace UiConfigCalibrationPlace() {
    return {"its ui_config calibration", "calibration", "the matrix", "", "empty its param0 to param15"};
}

CalibrationPlace MemberCalibrationPlace(const std::string& serial) {
    return {"the calibration of its physical_screen \"" + serial + "\"",
            "calibration of physical_screen \"" + serial + "\"", "the matrix", " on that frame",
            "remove that calibration element"};
}

CalibrationPlace CellCalibrationPlace(const std::string& configuration, std::int32_t row, std::int32_t column) {
    const std::string cell = "sub_display_screen row " + std::to_string(row) + " column " + std::to_string(column) +
                             " of mds_configure \"" + configuration + "\"";
    return {"the calibration of its " + cell, "calibration of " + cell, "the matrix of its points", " on that display",
            "remove that calibration element"};
}

std::string RefusedCalibrationNotice(const std::string& path, CalibrationFault fault, NoticeLayout layout,
                                     const CalibrationPlace& place) {
    const std::string what =
        path + ": " + place.inFile + " is refused: " + place.matrix + " " + DescribeCalibrationFault(fault);
    const std::string done = "touch goes on uncalibrated" + place.where;
    const std::string toDo = "calibrate again in the panel (or Reset Calibration there), or " + place.emptying;
    if (layout == NoticeLayout::Line) return what + "; " + done + ". " + Sentence(toDo);
    return Sentence(what) + "\n\n" + Sentence(done) + "\n\n" + Sentence(toDo);
}

std::string RefusedCalibrationCommand(CalibrationFault fault, const CalibrationPlace& place) {
    // No capitalisation or closing period is added.
    return place.sent + " refused, nothing is saved: " + place.matrix + " " + DescribeCalibrationFault(fault);
}

void WriteUiCalibration(tinyxml2::XMLElement& calibration, const CalibrationMatrix& matrix) {
    for (int i = 0; i < 16; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "param%d", i);
        calibration.SetAttribute(name, FormatConfigReal(matrix[i]).c_str());
    }
}

// Each point is handled on its own, so a damaged point 2 leaves the other three read and point 2
// as the caller had it.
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
