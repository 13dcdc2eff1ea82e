/*
 * Reports whether the other pointer driver has taken the HID devices: only when no touch frame is
 * listed does it enumerate HID devices and look for one whose upper-cased path contains
 * "*UPDDHID".
 */
#include "panel/device/ForeignDriver.h"

#include "commonlib/device/DeviceIdentity.h"
#include "commonlib/text/StringHelpers.h"

namespace KX_MT_Service {

bool IsForeignDriverInstalled(platform::HidSystem& system) {
    // Any touch frame present means the service can reach the frames, so the answer is false
    // without enumerating.
    if (!ListTouchFrames(system).empty()) return false;
    for (const platform::HidDeviceInfo& info : system.Enumerate()) {
        if (ToUpperAscii(info.path).find(u"*UPDDHID") != std::u16string::npos) return true;
    }
    return false;
}

}  // namespace KX_MT_Service
