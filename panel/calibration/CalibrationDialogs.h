#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "commonlib/point/TouchPointData.h"
#include "panel/calibration/CalibrationView.h"

namespace KX_MT_Service {

// The logic of "Calibration of Multi-Touch Points": one entry per touch
// accepted together, the last one selected, and where each is drawn in an
// area whose scale is 4096 units across. Touches come in the 0..32768 touch
// space and are divided by 8 to fit that scale.
class CalibratePointChooseDlg {
public:
    static constexpr int kAreaUnits = 4096;
    static constexpr int kTouchToArea = 8;
    static constexpr int kMarkMinWidth = 4;
    static constexpr int kMarkHeight = 4;
    static constexpr int kCrossArm = 8;

    // `width` and `height` are the picture's client size; the drawing area is 10 pixels smaller.
    CalibratePointChooseDlg(std::vector<TouchPointData> touches, int width, int height);

    std::vector<std::string> Items() const;
    std::size_t Selection() const { return selection_; }
    void Select(std::size_t index);
    const TouchPointData& Chosen() const { return touches_[selection_]; }
    std::size_t Count() const { return touches_.size(); }

    int AreaWidth() const { return width_; }
    int AreaHeight() const { return height_; }
    // The centres of the four default-target crosses.
    std::vector<std::pair<int, int>> Crosses() const;
    // The mark of touch `index` in the drawing area.
    CellRect Mark(std::size_t index) const;

private:
    std::vector<TouchPointData> touches_;
    std::size_t selection_ = 0;
    int width_;
    int height_;
    double sx_;
    double sy_;
};

// The logic of "Height Setting of Single Side Touchscreen": the height of the
// frame's other side in millimetres, 1 to 10000.
class AdjustHeightDlg {
public:
    static constexpr int kMinMm = 1;
    static constexpr int kMaxMm = 10000;

    AdjustHeightDlg(std::u16string serial, int heightMm) : serial_(std::move(serial)), height_(heightMm) {}
    const std::u16string& Serial() const { return serial_; }
    std::string HeightText() const { return std::to_string(height_); }
    // The height typed (at most 128 characters, decimal); nothing when it is
    // no whole number in range, and then OK is refused.
    static std::optional<int> Parse(const std::string& text);

private:
    std::u16string serial_;
    int height_;
};

}  // namespace KX_MT_Service
