#pragma once

#include <wx/dialog.h>

#include <optional>
#include <string>
#include <vector>

#include "panel/calibration/CalibrationDialogs.h"

class wxChoice;
class wxTextCtrl;

namespace KX_MT_Service {

// "Calibration of Multi-Touch Points": the touches accepted together, drawn
// over the four default targets; the one chosen is the calibration's touch.
class WxCalibratePointChooseDlg final : public wxDialog {
public:
    static constexpr int kCombo = 1083;
    static constexpr int kArea = 1085;

    WxCalibratePointChooseDlg(wxWindow* parent, const std::vector<TouchPointData>& touches);
    // The index chosen, nothing on Cancel.
    std::optional<std::size_t> Run();
    // Lays the dialog out and shows it without waiting, for screenshots.
    void ShowForPicture();

private:
    void PaintArea();

    wxChoice* combo_ = nullptr;
    wxWindow* area_ = nullptr;
    CalibratePointChooseDlg chooser_;
};

// "Height Setting of Single Side Touchscreen": the serial and the height of
// the other side in millimetres; Enter does not end it.
class WxAdjustHeightDlg final : public wxDialog {
public:
    static constexpr int kSerial = 1107;
    static constexpr int kHeight = 1108;

    WxAdjustHeightDlg(wxWindow* parent, const std::u16string& serial, int heightMm);
    // The height entered, nothing on Cancel.
    std::optional<int> Run();
    void ShowForPicture();

private:
    wxTextCtrl* height_ = nullptr;
    std::optional<int> entered_;
};

}  // namespace KX_MT_Service
