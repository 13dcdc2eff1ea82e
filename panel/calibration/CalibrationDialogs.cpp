/*
 * Turns simultaneous touches into list text, a selection and pixel rectangles for the
 * point-choosing dialog, and checks the typed frame height. The constructor fixes the drawing area
 * and its pixels-per-unit scales once, and Crosses and Mark both draw on that area.
 */
#include "panel/calibration/CalibrationDialogs.h"

#include <cstdio>

namespace KX_MT_Service {

// Selection starts at the last touch, or 0 for an empty list. A size of 10 or less gives a zero
// area and zero scales.
CalibratePointChooseDlg::CalibratePointChooseDlg(std::vector<TouchPointData> touches, int width, int height)
    : touches_(std::move(touches)),
      selection_(touches_.empty() ? 0 : touches_.size() - 1),
      width_(width > 10 ? width - 10 : 0),
      height_(height > 10 ? height - 10 : 0),
      sx_(static_cast<double>(width_) / kAreaUnits),
      sy_(static_cast<double>(height_) / kAreaUnits) {}

std::vector<std::string> CalibratePointChooseDlg::Items() const {
    std::vector<std::string> items;
    for (const TouchPointData& touch : touches_) {
        char text[32];
        std::snprintf(text, sizeof text, "(%d,%d)", touch.x, touch.y);
        items.emplace_back(text);
    }
    return items;
}

void CalibratePointChooseDlg::Select(std::size_t index) {
    // An out-of-range index is ignored, so the previous selection stays.
    if (index < touches_.size()) selection_ = index;
}

std::vector<std::pair<int, int>> CalibratePointChooseDlg::Crosses() const {
    return {{width_ / 4, height_ / 4}, {3 * width_ / 4, height_ / 4}, {width_ / 4, 3 * height_ / 4},
            {3 * width_ / 4, 3 * height_ / 4}};
}

CellRect CalibratePointChooseDlg::Mark(std::size_t index) const {
    const TouchPointData& touch = touches_.at(index);
    const double x = static_cast<double>(touch.x) / kTouchToArea;
    const double y = static_cast<double>(touch.y) / kTouchToArea;
    const double w = static_cast<double>(touch.w) / kTouchToArea;
    const double h = static_cast<double>(touch.h) / kTouchToArea;
    // The casts truncate toward zero. For x=2048 and w=400 on a 400-pixel area, left is
    // 1848.5*400/4096 = 180 and right is 219.
    int left = static_cast<int>((x - w / 2 + 0.5) * sx_);
    int right = static_cast<int>((x + w / 2 + 0.5) * sx_);
    const int middle = static_cast<int>((y + h / 2 + 0.5) * sy_);
    // Narrow marks are widened around their centre. A zero-width touch at x=4096 becomes 398 to
    // 402, which reaches past the area.
    if (right - left < kMarkMinWidth) {
        const int centre = (left + right) / 2;
        left = centre - kMarkMinWidth / 2;
        right = left + kMarkMinWidth;
    }
    return {left, middle - kMarkHeight / 2, right, middle + kMarkHeight / 2};
}

std::optional<int> AdjustHeightDlg::Parse(const std::string& text) {
    // Only the first 128 characters count, and only spaces are trimmed, so inner spaces or signs
    // fail the digit check.
    const std::string cut = text.substr(0, 128);
    std::size_t begin = cut.find_first_not_of(' ');
    if (begin == std::string::npos) return std::nullopt;
    std::size_t end = cut.find_last_not_of(' ') + 1;
    long value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (cut[i] < '0' || cut[i] > '9') return std::nullopt;
        value = value * 10 + (cut[i] - '0');
        // Checking after each digit keeps value at most 10000 before the next multiply, so long
        // runs of digits are rejected without overflowing a long.
        if (value > kMaxMm) return std::nullopt;
    }
    if (value < kMinMm) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace KX_MT_Service
