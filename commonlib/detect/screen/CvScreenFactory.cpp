/*
 * Opens frame screens for the service and reads a frame's serial string through the platform HID
 * layer. Both open functions work in the same order: refuse a filled `screen`, check that a frame
 * is there, build a CTCvScreen, apply the options and set up detection, open the device, and only
 * then hand the screen over and ask it for its property. Any failure before the hand-over destroys
 * the new screen and leaves `screen` empty.
 */
#include "commonlib/detect/screen/CvScreenFactory.h"

#include <cerrno>
#include <new>

#include "commonlib/device/HidEnumeration.h"
#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/StringHelpers.h"

namespace KX_MT_Service {
namespace {

// The serial string buffer holds 520 bytes.
constexpr std::size_t kSerialChars = 260;
// The frame's serial number is its HID string 3.
constexpr std::uint8_t kSerialStringIndex = 3;

// A path that cannot be opened counts as present unless it does not exist.
bool DeviceExists(platform::HidSystem& system, const std::u16string& path) {
    // Only ENOENT counts as absent, so any other open error lets the caller go on, and the failure
    // then surfaces at the screen's own Open.
    int error = 0;
    std::unique_ptr<platform::HidDevice> device = system.Open(path, error);
    if (!device) {
        GetErrorLog().LogError(" create file fail when check the device exist:%d\n", error);
        return error != ENOENT;
    }
    device->Close();
    return true;
}

std::unique_ptr<CCvScreen> MakeScreen(platform::HidSystem& system, platform::Clock& clock) {
    // Out of memory becomes nullptr, which the callers report as kScreenNoMemory.
    try {
        return std::make_unique<CTCvScreen>(system, clock);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void Prepare(CCvScreen& screen, const ScreenOptions& options) {
    // Options with another size tag are skipped whole, but detection is still set up.
    if (options.size == kScreenOptionsSize) {
        screen.ApplyScreenOptions(options);
    }
    screen.SetupDetection();
}

}  // namespace

int OpenCvScreenByPath(platform::HidSystem& system, ScreenOptions& options, const std::u16string& path,
                       std::unique_ptr<CCvScreen>& screen, platform::Clock& clock) {
    if (screen) {
        return kScreenAlreadyOpen;
    }
    if (!DeviceExists(system, path)) {
        return kScreenAbsent;
    }
    std::unique_ptr<CCvScreen> made = MakeScreen(system, clock);
    if (!made) {
        return kScreenNoMemory;
    }
    Prepare(*made, options);
    if (made->Open(path) != 0) {
        return kScreenOpenFailed;
    }
    // The screen reaches the caller only after Open succeeded; on any earlier return `made` is
    // destroyed here.
    screen = std::move(made);
    screen->ReadProperty();
    return kScreenOk;
}

int OpenFirstCvScreen(platform::HidSystem& system, std::unique_ptr<CCvScreen>& screen, ScreenOptions& options,
                      platform::Clock& clock) {
    if (screen) {
        return kScreenAlreadyOpen;
    }
    std::vector<DeviceListEntry> frames;
    if (EnumerateHidDevices(system, kFrameVendorId, kFrameProductId, frames, kFrameUsagePage, kFrameUsage) == 0) {
        return kScreenAbsent;
    }
    std::unique_ptr<CCvScreen> made = MakeScreen(system, clock);
    if (!made) {
        return kScreenNoMemory;
    }
    Prepare(*made, options);
    // The frames are enumerated again after the screen is built and the first entry then is
    // opened; an empty second list gives kScreenOpenFailed, not kScreenAbsent.
    frames.clear();
    if (EnumerateHidDevices(system, kFrameVendorId, kFrameProductId, frames, kFrameUsagePage, kFrameUsage) == 0 ||
        made->Open(frames.front().path) != 0) {
        return kScreenOpenFailed;
    }
    options.description = WideStringToString(frames.front().description);
    screen = std::move(made);
    screen->ReadProperty();
    return kScreenOk;
}

void FreeCvScreen(std::unique_ptr<CCvScreen>& screen) {
    screen.reset();
}

int GetDeviceSerialString(platform::HidSystem& system, std::u16string& serial, const std::u16string& path,
                          platform::Clock& clock) {
    int error = 0;
    std::unique_ptr<platform::HidDevice> device = system.Open(path, error);
    if (!device) {
        GetErrorLog().LogError(" create file fail:%d\n", error);
        return error;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        const platform::StringResult result = device->GetIndexedString(kSerialStringIndex);
        error = result.error;
        if (result.ok()) {
            const std::u16string& text = result.text;
            // The text stops at its first NUL and at 259 characters; when find gives npos only the
            // length cap applies.
            serial = text.substr(0, std::min(text.find(u'\0'), kSerialChars - 1));
            break;
        }
        GetErrorLog().LogError(" get serial string failed:%d\n", error);
        clock.SleepMs(1);
    }
    // The device is closed whether or not a try succeeded, and `error` holds the last try's
    // result.
    device->Close();
    return error;
}

}  // namespace KX_MT_Service
