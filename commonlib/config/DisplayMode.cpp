/*
 * Turns each screen element of a display mode into a ScreenDisplayMode keyed by serial number.
 * Each of the three targets is read by ReadTarget; reference points are filled only when a
 * calibration_expected_points child exists. Missing or unreadable values are logged, but the
 * record is still kept.
 */
#include "commonlib/config/DisplayMode.h"

#include <strings.h>

#include "commonlib/config/ConfigValues.h"
#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/StringHelpers.h"

namespace KX_MT_Service {
namespace {

// "primary_display" 1, "virtual_desktop" 0, without regard to case; anything
// else, or nothing, is logged and gives 0.
std::int32_t ReadTarget(const tinyxml2::XMLElement& screen, const char* name) {
    const char* text = screen.Attribute(name);
    // strcasecmp is the POSIX comparison that ignores case.
    if (text != nullptr && strcasecmp(text, "primary_display") == 0) return 1;
    if (text != nullptr && strcasecmp(text, "virtual_desktop") == 0) return 0;
    GetErrorLog().LogError("fail to parse %s in the display mode.\n", text != nullptr ? text : "");
    return 0;
}

}  // namespace

bool ParseScreenDisplayModes(const tinyxml2::XMLElement& displayMode,
                             std::map<std::u16string, ScreenDisplayMode>& modes) {
    for (const tinyxml2::XMLElement* screen = displayMode.FirstChildElement("screen"); screen != nullptr;
         screen = screen->NextSiblingElement("screen")) {
        ScreenDisplayMode mode;
        if (const auto serial = ReadTextAttribute(*screen, "serial_number")) {
            mode.serialNumber = StringToWideString(*serial);
        } else {
            GetErrorLog().LogError("fail to find serial_number atrribute in screen display mode.\n");
        }
        mode.calibration = ReadTarget(*screen, "calibration");
        mode.resolution = ReadTarget(*screen, "kxsdk_resolution");
        mode.mouseInput = ReadTarget(*screen, "mouse_input");
        // Without this child, the points keep the defaults set by the record's initializer.
        if (const tinyxml2::XMLElement* points = screen->FirstChildElement("calibration_expected_points")) {
            ReadReferencePoints(*points, mode.referencePoints);
        }
        // emplace leaves an existing key untouched, so a repeated serial keeps its first record. A
        // screen without a serial is stored under the empty key.
        modes.emplace(mode.serialNumber, mode);
    }
    return !modes.empty();
}

}  // namespace KX_MT_Service
