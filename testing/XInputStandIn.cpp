#include "testing/XInputStandIn.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstring>

namespace testing_support {

XInputStandIn::XInputStandIn() {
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

void XInputStandIn::SetMatrix(const char* property, std::array<float, 9> values) {
    Display* d = display_.get();
    XIChangeProperty(d, device_, XInternAtom(d, property, False), XInternAtom(d, "FLOAT", False), 32,
                     XIPropModeReplace, reinterpret_cast<unsigned char*>(values.data()), 9);
    XSync(d, False);
}

std::optional<std::array<float, 9>> XInputStandIn::Matrix(const char* property) {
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

XTestWindow::XTestWindow(const std::string& displayName, int x, int y, int width, int height)
    : display_(XOpenDisplay(displayName.c_str())) {
    if (!display_) return;
    Display* d = display_.get();
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), 0, 0, 0);
    XMapWindow(d, window_);
    XSync(d, False);
}

XTestWindow::~XTestWindow() {
    if (window_ != 0) XDestroyWindow(display_.get(), window_);
}

bool XTestWindow::Mapped() {
    XWindowAttributes attributes{};
    return window_ != 0 && XGetWindowAttributes(display_.get(), window_, &attributes) &&
           attributes.map_state != IsUnmapped;
}

}  // namespace testing_support
