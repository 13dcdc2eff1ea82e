/*
 * Finds, on the X display named at construction, the coordinate-matrix properties of input devices
 * whose names start with the digitizer prefix and that are not the identity, and writes the
 * identity back into one such property. Each public call opens its own connection, which must have
 * XInput 2. It holds an XErrorTrap while it talks to the server, so a device that vanishes
 * mid-call does not end the process. The DeviceMatrix records that Conflicting returns are what
 * ResetToIdentity takes back. ResetToIdentity checks that the device number still carries the
 * recorded name, writes the identity, then reads it back.
 */
#include "platform/digitizer/XInputDigitizerMatrices.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstring>
#include <optional>

#include "platform/display/XDisplayHandle.h"
#include "platform/display/XErrorTrap.h"

namespace platform {
namespace {

// An empty name means "no display", so callers get an empty list or false without any connection
// being tried.
XDisplayHandle OpenWithXInput2(const std::string& name) {
    if (name.empty()) {
        return nullptr;
    }
    XDisplayHandle display(XOpenDisplay(name.c_str()));
    int opcode = 0;
    int event = 0;
    int error = 0;
    // Asks the server for XInput 2.0; XIQueryVersion answers other than Success when the server
    // cannot give at least that.
    int major = 2;
    int minor = 0;
    if (!display || !XQueryExtension(display.get(), "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display.get(), &major, &minor) != Success) {
        // A connection that opened but failed a check is closed by the handle's closer as it
        // leaves scope.
        return nullptr;
    }
    return display;
}

// A device's matrix under `property`, when it has one of nine floats.
std::optional<std::array<float, 9>> ReadMatrix(Display* d, int device, Atom property) {
    const Atom floatType = XInternAtom(d, "FLOAT", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<std::array<float, 9>> matrix;
    // Reads up to nine items from offset 0 without deleting the property. A property of another
    // type, item size or length yields no matrix rather than a partial one.
    if (XIGetProperty(d, device, property, 0, 9, False, AnyPropertyType, &type, &format, &items, &after, &data) ==
            Success &&
        data != nullptr && type == floatType && format == 32 && items == 9) {
        // XInput 2 hands 32-bit items over packed.
        std::array<float, 9> values{};
        std::memcpy(values.data(), data, sizeof values);
        matrix = values;
    }
    // The buffer is freed whether or not it was accepted.
    if (data != nullptr) {
        XFree(data);
    }
    return matrix;
}

}  // namespace

std::vector<DeviceMatrix> XInputDigitizerMatrices::Conflicting() {
    std::vector<DeviceMatrix> found;
    XDisplayHandle display = OpenWithXInput2(displayName_);
    if (!display) {
        return found;
    }
    Display* d = display.get();
    // Declared after the display handle, so the trap is destroyed first while the connection is
    // still open for its closing XSync.
    XErrorTrap trap(d);
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        const std::string name = devices[i].name != nullptr ? devices[i].name : "";
        // A name shorter than the prefix compares unequal. A null name becomes empty and never
        // matches, since the prefix holds at least the trailing blank.
        if (name.compare(0, devicePrefix_.size(), devicePrefix_) != 0) {
            continue;
        }
        for (const char* property : kProperties) {
            // Only atoms that exist can name a property of a device.
            const Atom atom = XInternAtom(d, property, True);
            if (atom == None) {
                continue;
            }
            const auto matrix = ReadMatrix(d, devices[i].deviceid, atom);
            if (matrix && !IsIdentity(*matrix)) {
                // Results come device by device in the order of kProperties, so a device's server
                // matrix precedes its driver matrix.
                found.push_back({devices[i].deviceid, name, property, *matrix});
            }
        }
    }
    if (devices != nullptr) {
        XIFreeDeviceInfo(devices);
    }
    return found;
}

bool XInputDigitizerMatrices::ResetToIdentity(const DeviceMatrix& matrix) {
    XDisplayHandle display = OpenWithXInput2(displayName_);
    if (!display) {
        return false;
    }
    Display* d = display.get();
    XErrorTrap trap(d);
    // A device number comes free when its device goes and may be another's since.
    int count = 0;
    XIDeviceInfo* device = XIQueryDevice(d, matrix.device, &count);
    // Exactly one device must answer, and it must carry the recorded name.
    const bool same = device != nullptr && count == 1 && device->name != nullptr && matrix.deviceName == device->name;
    if (device != nullptr) {
        XIFreeDeviceInfo(device);
    }
    if (!same) {
        return false;
    }
    // The atom is created if absent; a device lacking the property then makes the change fail,
    // which the trap reports.
    const Atom atom = XInternAtom(d, matrix.property.c_str(), False);
    std::array<float, 9> identity = kIdentityMatrix;
    XIChangeProperty(d, matrix.device, atom, XInternAtom(d, "FLOAT", False), 32, XIPropModeReplace,
                     reinterpret_cast<unsigned char*>(identity.data()), static_cast<int>(identity.size()));
    // ErrorSeen syncs, so an error caused by XIChangeProperty has arrived before the check.
    if (trap.ErrorSeen()) {
        return false;
    }
    // A driver may refuse a matrix without saying so: read it back.
    const auto now = ReadMatrix(d, matrix.device, atom);
    return now && IsIdentity(*now);
}

}  // namespace platform
