#pragma once

#include <gtest/gtest.h>
// After gtest: Xlib's macros clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "platform/display/XDisplayHandle.h"
#include "testing/PrivateXServer.h"

namespace testing_support {

// A stand-in for the service's virtual digitizer on a private X server: the
// server's own mouse, a pointer device of XInput 2 whose calibration matrices
// a test sets as a desktop's calibration tool would.
class XInputStandIn {
public:
    static constexpr const char* kDeviceName = "Xvfb mouse";

    XInputStandIn() {
        if (server_.Name().empty()) return;
        display_.reset(XOpenDisplay(server_.Name().c_str()));
        if (!display_) return;
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_.get(), XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (devices[i].name != nullptr && std::string(devices[i].name) == kDeviceName) device_ = devices[i].deviceid;
        }
        if (devices != nullptr) XIFreeDeviceInfo(devices);
    }

    // Empty when there is no such server or device here.
    std::string DisplayName() const { return device_ != 0 ? server_.Name() : std::string(); }
    int Device() const { return device_; }

    void SetMatrix(const char* property, std::array<float, 9> values) {
        Display* d = display_.get();
        XIChangeProperty(d, device_, XInternAtom(d, property, False), XInternAtom(d, "FLOAT", False), 32,
                         XIPropModeReplace, reinterpret_cast<unsigned char*>(values.data()), 9);
        XSync(d, False);
    }
    std::optional<std::array<float, 9>> Matrix(const char* property) {
        Display* d = display_.get();
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::optional<std::array<float, 9>> matrix;
        if (XIGetProperty(d, device_, XInternAtom(d, property, False), 0, 9, False, AnyPropertyType, &type, &format,
                          &items, &after, &data) == Success &&
            data != nullptr && format == 32 && items == 9) {
            std::array<float, 9> values{};
            std::memcpy(values.data(), data, sizeof values);
            matrix = values;
        }
        if (data != nullptr) XFree(data);
        return matrix;
    }

private:
    PrivateXServer server_;
    platform::XDisplayHandle display_;
    int device_ = 0;
};

}  // namespace testing_support
