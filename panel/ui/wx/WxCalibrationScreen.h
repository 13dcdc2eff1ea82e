#pragma once

#include <wx/frame.h>

#include <functional>
#include <optional>
#include <string>

#include "commonlib/wx/WxNotifier.h"
#include "commonlib/wx/WxWaitCursor.h"
#include "panel/calibration/CalibrationView.h"
#include "platform/display/DisplayInfo.h"

class wxDialog;
class wxStaticText;

namespace KX_MT_Service {

// The calibration screen: a borderless window above everything over the
// area being calibrated, grey, with the caption at the cell's corner, the
// prompt in its middle and the target marker; the pointer is hidden over it.
class WxCalibrationScreen final : public CalibrationView {
public:
    using KeyHandler = std::function<void(std::int32_t key)>;

    WxCalibrationScreen(const platform::ScreenRect& window, KeyHandler onKey);
    ~WxCalibrationScreen() override;
    WxCalibrationScreen(const WxCalibrationScreen&) = delete;
    WxCalibrationScreen& operator=(const WxCalibrationScreen&) = delete;

    void GetScreenSize(int& width, int& height) override;
    void ShowHint(const std::string& text) override;
    void SetHintTitle(const std::string& title) override;
    void HideHint() override;
    void SetWaitCursor(bool on) override;
    void ShowScreen(int width, int height) override;
    void ShowCell(const CellRect& cell, int captionX, int captionY, const std::u16string& caption) override;
    void ShowPrompt(CalibrationPrompt prompt, const std::string& text, int centreX, int centreY) override;
    void PlaceMarker(int x, int y) override;
    void ShowMessage(const std::string& caption, const std::string& text, bool error) override;
    std::optional<std::size_t> ChoosePoint(const std::vector<TouchPointData>& touches) override;
    void Close(bool ok) override;

    // The window, for screenshots.
    wxFrame* Window() { return frame_; }

private:
    class Canvas;

    platform::ScreenRect area_;
    KeyHandler onKey_;
    wxFrame* frame_ = nullptr;
    Canvas* canvas_ = nullptr;
    wxDialog* hint_ = nullptr;
    wxStaticText* hintText_ = nullptr;
    WxNotifier boxes_;
    WxWaitCursor waitCursor_;
};

}  // namespace KX_MT_Service
