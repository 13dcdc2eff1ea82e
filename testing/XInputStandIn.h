#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/display/XDisplayHandle.h"
#include "testing/PrivateXServer.h"

namespace testing_support {

// A stand-in for the service's first virtual digitizer on a private X server:
// a pointer device of XInput 2 under the digitizer's name, whose calibration
// matrices a test sets as a desktop's calibration tool would. Kept free of
// Xlib's headers, whose macros would reach the other tests of a unity batch.
class XInputStandIn {
public:
    // The server's own mouse, a device of another name.
    static constexpr const char* kOtherDevice = "Xvfb mouse";

    XInputStandIn();

    // Empty when there is no such server or device here.
    std::string DisplayName() const { return device_ != 0 ? server_.Name() : std::string(); }
    int Device() const { return device_; }
    const std::string& DeviceName() const { return deviceName_; }

    // On the stand-in, or on the device of `deviceName`.
    void SetMatrix(const char* property, std::array<float, 9> values, const std::string& deviceName = {});
    std::optional<std::array<float, 9>> Matrix(const char* property, const std::string& deviceName = {});

private:
    int DeviceNamed(const std::string& name);

    PrivateXServer server_;
    platform::XDisplayHandle display_;
    std::string deviceName_;
    int device_ = 0;
};

// A top-level window of an X display, mapped at once and destroyed with the object.
class XTestWindow {
public:
    XTestWindow(const std::string& displayName, int x, int y, int width, int height);
    ~XTestWindow();
    XTestWindow(const XTestWindow&) = delete;
    XTestWindow& operator=(const XTestWindow&) = delete;

    bool Valid() const { return window_ != 0; }
    // Whether it is mapped now (an iconified window is not).
    bool Mapped();

private:
    platform::XDisplayHandle display_;
    unsigned long window_ = 0;
};

}  // namespace testing_support
