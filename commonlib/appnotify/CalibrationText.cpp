/*
 * Prints the 16 entries of a 4x4 matrix with "%f", choosing one of two row separators by layout. A
 * first snprintf pass with no buffer measures the text, then a second pass prints it into a string
 * of exactly that size, so huge entries are never cut.
 */
#include "commonlib/appnotify/CalibrationText.h"

#include <cstdio>

namespace KX_MT_Service {
namespace {

// Rows are separated by ", " and four tabs.
constexpr const char* kControlCommandFormat =
    "%f,%f,%f,%f, \t\t\t\t%f,%f,%f,%f, \t\t\t\t%f,%f,%f,%f, \t\t\t\t%f,%f,%f,%f";
// Rows are separated by ", ", six tabs and three spaces.
constexpr const char* kDeviceOpenFormat =
    "%f,%f,%f,%f, \t\t\t\t\t\t   %f,%f,%f,%f, \t\t\t\t\t\t   %f,%f,%f,%f, \t\t\t\t\t\t   %f,%f,%f,%f";

// Returns snprintf's count of characters that the whole text needs, not counting the zero byte, or
// a negative value on error.
int Print(char* out, std::size_t size, const char* format, std::span<const double, 16> m) {
    return std::snprintf(out, size, format, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11],
                         m[12], m[13], m[14], m[15]);
}

}  // namespace

std::string FormatCalibrationText(std::span<const double, 16> matrix, CalibrationTextLayout layout) {
    const char* format = layout == CalibrationTextLayout::ControlCommand ? kControlCommandFormat : kDeviceOpenFormat;
    // With a null buffer and size 0 nothing is written; only the length is measured.
    const int length = Print(nullptr, 0, format, matrix);
    // A negative length means snprintf failed, and the result is then an empty string.
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    // The size + 1 lets snprintf put its zero byte in the string's own terminator slot, so no
    // character is lost.
    Print(text.data(), text.size() + 1, format, matrix);
    return text;
}

}  // namespace KX_MT_Service
