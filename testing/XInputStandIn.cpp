/*
 * Opens the private X server's display, adds an XInput 2 master device under the first virtual
 * digitizer's name, and keeps that device's id. SetMatrix and Matrix then write and read a
 * nine-float property on that device, or on another device found by name. XTestWindow maps a plain
 * top-level window and destroys it with the object. If the server has no name or its display does
 * not open, device_ stays 0, so DisplayName() is empty.
 */
#include "testing/XInputStandIn.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstring>

#include "platform/digitizer/VirtualDigitizerHidSystem.h"

namespace testing_support {

XInputStandIn::XInputStandIn() {
    if (server_.Name().empty()) return;
    display_.reset(XOpenDisplay(server_.Name().c_str()));
    if (!display_) return;
    // A new master device takes the name given and " pointer" after it.
    const std::string name = platform::VirtualDigitizerDeviceName(0);
    XIAddMasterInfo add{};
    add.type = XIAddMaster;
    add.name = const_cast<char*>(name.c_str());
    add.send_core = True;
    add.enable = True;
    // XSync waits until the server has made the device, so the query below can find it.
    XIChangeHierarchy(display_.get(), reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
    XSync(display_.get(), False);
    deviceName_ = name + " pointer";
    device_ = DeviceNamed(deviceName_);
}

int XInputStandIn::DeviceNamed(const std::string& name) {
    int found = 0;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_.get(), XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        // If several devices share the name, the last one listed wins; the result is 0 when none
        // matches.
        if (devices[i].name != nullptr && name == devices[i].name) found = devices[i].deviceid;
    }
    if (devices != nullptr) XIFreeDeviceInfo(devices);
    return found;
}

void XInputStandIn::SetMatrix(const char* property, std::array<float, 9> values, const std::string& deviceName) {
    Display* d = display_.get();
    const int device = deviceName.empty() ? device_ : DeviceNamed(deviceName);
    XIChangeProperty(d, device, XInternAtom(d, property, False), XInternAtom(d, "FLOAT", False), 32,
                     XIPropModeReplace, reinterpret_cast<unsigned char*>(values.data()), 9);
    XSync(d, False);
}

std::optional<std::array<float, 9>> XInputStandIn::Matrix(const char* property, const std::string& deviceName) {
    Display* d = display_.get();
    const int device = deviceName.empty() ? device_ : DeviceNamed(deviceName);
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<std::array<float, 9>> matrix;
    // The call reads at most nine 32-bit items from offset 0. A missing property, another format
    // or another count leaves the optional empty.
    if (XIGetProperty(d, device, XInternAtom(d, property, False), 0, 9, False, AnyPropertyType, &type, &format,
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
    // Runs in the body, before the display_ member is closed, so the window is destroyed on a live
    // connection.
    if (window_ != 0) XDestroyWindow(display_.get(), window_);
}

bool XTestWindow::Mapped() {
    XWindowAttributes attributes{};
    // An unviewable window, one mapped under an unmapped parent, counts as mapped.
    return window_ != 0 && XGetWindowAttributes(display_.get(), window_, &attributes) &&
           attributes.map_state != IsUnmapped;
}

}  // namespace testing_support
