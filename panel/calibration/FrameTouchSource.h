#pragma once

#include <memory>

#include "commonlib/detect/screen/CCvScreen.h"
#include "panel/calibration/CalibrationView.h"
#include "platform/clock/Clock.h"
#include "platform/hid/HidSystem.h"

namespace KX_MT_Service {

// The calibration's own detection screen on the frame, through the panel's
// HID system (real or simulated frames).
class FrameTouchSource final : public CalibrationTouchSource {
public:
    FrameTouchSource(platform::HidSystem& hid, platform::Clock& clock) : hid_(hid), clock_(clock) {}
    ~FrameTouchSource() override { Close(); }

    bool Open(const std::u16string& path, const ScreenOptions& options, TouchCallback onTouch) override;
    void Close() override;

private:
    platform::HidSystem& hid_;
    platform::Clock& clock_;
    std::unique_ptr<CCvScreen> screen_;
};

}  // namespace KX_MT_Service
