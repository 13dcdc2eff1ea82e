#pragma once

#include <memory>
#include <string>

#include "commonlib/detect/screen/CCvScreen.h"
#include "commonlib/detect/screen/ScreenOptions.h"
#include "platform/clock/Clock.h"
#include "platform/hid/HidSystem.h"

namespace KX_MT_Service {

// Answers of the screen factories.
enum CvScreenResult : int {
    kScreenOk = 0,
    kScreenAlreadyOpen = 4,
    kScreenOpenFailed = 5,
    kScreenNoMemory = 7,
    kScreenAbsent = 8,
};

// Opens the frame at `path` as a screen into `screen`, which must be empty, and
// asks it for its property; detection starts when the property arrives.
// `options` is applied when its size tag is right.
int OpenCvScreenByPath(platform::HidSystem& system, ScreenOptions& options, const std::u16string& path,
                       std::unique_ptr<CCvScreen>& screen, platform::Clock& clock = platform::SystemClock());
// The same for the first frame found; writes its description into `options`.
int OpenFirstCvScreen(platform::HidSystem& system, std::unique_ptr<CCvScreen>& screen, ScreenOptions& options,
                      platform::Clock& clock = platform::SystemClock());
void FreeCvScreen(std::unique_ptr<CCvScreen>& screen);

// The HID serial-number string of the device at `path`, in up to three tries
// 1 ms apart. 0 when read, else the error of the open or of the last try.
int GetDeviceSerialString(platform::HidSystem& system, std::u16string& serial, const std::u16string& path,
                          platform::Clock& clock = platform::SystemClock());

}  // namespace KX_MT_Service
