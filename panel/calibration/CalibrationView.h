#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commonlib/detect/screen/ScreenOptions.h"
#include "commonlib/point/TouchPointData.h"

namespace KX_MT_Service {

struct CellRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool operator==(const CellRect&) const = default;
};

enum class CalibrationPrompt { Touch, Release };

// The calibration screen as the presenter drives it; everything is called on
// the event loop.
class CalibrationView {
public:
    virtual ~CalibrationView() = default;

    // The primary screen's size in pixels; 0 when it cannot be had.
    virtual void GetScreenSize(int& width, int& height) = 0;
    virtual void ShowHint(const std::string& text) = 0;
    virtual void SetHintTitle(const std::string& title) = 0;
    virtual void HideHint() = 0;
    // The wait cursor from `true` until `false` (the pause while the frame resets).
    virtual void SetWaitCursor(bool on) = 0;
    // The full-screen window comes up at its size, above everything.
    virtual void ShowScreen(int width, int height) = 0;
    // A new cell: the old one is cleared and the caption drawn at its place.
    virtual void ShowCell(const CellRect& cell, int captionX, int captionY, const std::u16string& caption) = 0;
    virtual void ShowPrompt(CalibrationPrompt prompt, const std::string& text, int centreX, int centreY) = 0;
    // The target marker centred on this pixel.
    virtual void PlaceMarker(int x, int y) = 0;
    virtual void ShowMessage(const std::string& caption, const std::string& text, bool error) = 0;
    // Lets the user pick one of several touches accepted together; nothing on cancel.
    virtual std::optional<std::size_t> ChoosePoint(const std::vector<TouchPointData>& touches) = 0;
    virtual void Close(bool ok) = 0;
};

// A calibration view that passes every call on to another one.
class ForwardingCalibrationView : public CalibrationView {
public:
    explicit ForwardingCalibrationView(CalibrationView& target) : target_(&target) {}

    void GetScreenSize(int& width, int& height) override { target_->GetScreenSize(width, height); }
    void ShowHint(const std::string& text) override { target_->ShowHint(text); }
    void SetHintTitle(const std::string& title) override { target_->SetHintTitle(title); }
    void HideHint() override { target_->HideHint(); }
    void SetWaitCursor(bool on) override { target_->SetWaitCursor(on); }
    void ShowScreen(int width, int height) override { target_->ShowScreen(width, height); }
    void ShowCell(const CellRect& cell, int x, int y, const std::u16string& caption) override {
        target_->ShowCell(cell, x, y, caption);
    }
    void ShowPrompt(CalibrationPrompt prompt, const std::string& text, int x, int y) override {
        target_->ShowPrompt(prompt, text, x, y);
    }
    void PlaceMarker(int x, int y) override { target_->PlaceMarker(x, y); }
    void ShowMessage(const std::string& caption, const std::string& text, bool error) override {
        target_->ShowMessage(caption, text, error);
    }
    std::optional<std::size_t> ChoosePoint(const std::vector<TouchPointData>& touches) override {
        return target_->ChoosePoint(touches);
    }
    void Close(bool ok) override { target_->Close(ok); }

private:
    CalibrationView* target_;
};

// The detection screen the calibration opens on the frame. The touch callback
// runs on the screen's own thread.
class CalibrationTouchSource {
public:
    using TouchCallback = std::function<void(const TouchPointData&)>;

    virtual ~CalibrationTouchSource() = default;
    virtual bool Open(const std::u16string& path, const ScreenOptions& options, TouchCallback onTouch) = 0;
    virtual void Close() = 0;
};

}  // namespace KX_MT_Service
