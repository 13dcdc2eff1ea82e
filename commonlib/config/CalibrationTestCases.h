#pragma once

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "commonlib/calibration/CalibrationCheck.h"
#include "commonlib/config/ConfigValues.h"
#include "commonlib/config/UiCalibration.h"

namespace KX_MT_Service::calibration_cases {

// The panel's result on the README's calibration sample (a simulated frame
// that reports the targets off their places), as config.xml holds it then.
inline const CalibrationMatrix kSampleCalibration{
    1.0377569649373479,   -0.01129869718536524, 0, 5.4071927745964382e-07,
    0.015405282600088999, 1.0279002279825635,   0, 1.6966600055649361e-07,
    0,                    0,                    1, 0,
    -2337.4881479332762,  -1554.5868201663507,  0, 0.99296320807095628};

using Params = std::array<std::string, 16>;

// A ui_config calibration as a user's config.xml may hold it, and what the
// check makes of it (None: it is used).
struct ConfiguredCalibration {
    const char* what;
    Params params;
    CalibrationFault fault;
};

// How a test names the case.
inline void PrintTo(const ConfiguredCalibration& calibration, std::ostream* out) { *out << calibration.what; }

inline Params ParamsOf(const CalibrationMatrix& matrix) {
    Params params;
    for (std::size_t i = 0; i < params.size(); ++i) params[i] = FormatConfigReal(matrix[i]);
    return params;
}

inline Params Filled(const std::string& text) {
    Params params;
    params.fill(text);
    return params;
}

inline Params IdentityWith(std::size_t index, const std::string& text) {
    Params params = ParamsOf(kIdentityCalibration);
    params[index] = text;
    return params;
}

inline std::vector<ConfiguredCalibration> ConfiguredCalibrations() {
    return {
        {"every param 1", Filled("1"), CalibrationFault::Degenerate},
        {"every param 1e99", Filled("1e99"), CalibrationFault::Degenerate},
        {"a NaN", IdentityWith(5, "NaN"), CalibrationFault::NotFinite},
        // x' = x and y' = x: the screen onto its diagonal.
        {"rank two", ParamsOf({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), CalibrationFault::Degenerate},
        {"the calibration sample's", ParamsOf(kSampleCalibration), CalibrationFault::None},
    };
}

// A grid cell's calibration as config.xml or a peer may give it: the four
// points in the cell's own part of the frame, that part spread over the whole
// touch space (PlacedIn puts them into a cell), measured at the default
// targets; and what the check makes of it (None: it is used).
struct CellCalibration {
    const char* what;
    ReferencePoints local;
    CalibrationFault fault;
};

inline void PrintTo(const CellCalibration& calibration, std::ostream* out) { *out << calibration.what; }

inline std::vector<CellCalibration> CellCalibrations() {
    return {
        {"the top right and the bottom right target touched the other way round",
         {{{8192, 8192}, {24576, 24576}, {8192, 24576}, {24576, 8192}}},
         CalibrationFault::Divides},
        {"every target touched at one point", {{{16384, 16384}, {16384, 16384}, {16384, 16384}, {16384, 16384}}},
         CalibrationFault::Degenerate},
        {"the targets touched on the display to its left",
         {{{8192 - 32768, 8192}, {24576 - 32768, 8192}, {8192 - 32768, 24576}, {24576 - 32768, 24576}}},
         CalibrationFault::OffScreen},
        {"a frame that reports the targets a little off",
         {{{8600, 8000}, {24100, 8000}, {7900, 24800}, {24900, 24700}}},
         CalibrationFault::None},
    };
}

// Points of a cell's own touch space in the frame's, for cell (row, column)
// of a grid of rows x columns displays.
inline ReferencePoints PlacedIn(const ReferencePoints& local, int rows, int columns, int row, int column) {
    ReferencePoints placed{};
    for (std::size_t i = 0; i < local.size(); ++i) {
        placed[i] = {local[i].x / columns + column * 32768 / columns, local[i].y / rows + row * 32768 / rows};
    }
    return placed;
}

// The `calibration` element of ui_config with these params.
inline std::string CalibrationElement(const Params& params) {
    std::string element = "<calibration";
    for (std::size_t i = 0; i < params.size(); ++i) {
        element += " param" + std::to_string(i) + "=\"" + params[i] + "\"";
    }
    return element + " />";
}

}  // namespace KX_MT_Service::calibration_cases
