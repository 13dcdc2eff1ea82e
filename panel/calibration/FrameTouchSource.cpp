/*
 * Opens the calibration's detection screen on a frame by device path and passes each point the
 * screen reports to the caller's touch callback. Close frees the screen, which the destructor also
 * does.
 */
#include "panel/calibration/FrameTouchSource.h"

#include "commonlib/detect/screen/CvScreenFactory.h"
#include "commonlib/point/TouchPointData.h"

namespace KX_MT_Service {

bool FrameTouchSource::Open(const std::u16string& path, const ScreenOptions& options, TouchCallback onTouch) {
    ScreenOptions copy = options;
    // The size field is overwritten with kScreenOptionsSize, so callers need not fill it in.
    copy.size = kScreenOptionsSize;
    if (OpenCvScreenByPath(hid_, copy, path, screen_, clock_) != kScreenOk) return false;
    // Saving of hardware data is only started once the open has succeeded.
    if (options.saveHardwareData != 0) screen_->SaveHardwareData();
    screen_->SetOwnerCallback(
        [onTouch = std::move(onTouch)](const TouchPointData* point, void*) {
            // Null point records are dropped instead of reaching the callback.
            if (point != nullptr) onTouch(*point);
        },
        nullptr);
    return true;
}

void FrameTouchSource::Close() {
    // Deleting the screen stops its threads, so no callback runs afterwards.
    FreeCvScreen(screen_);
}

}  // namespace KX_MT_Service
