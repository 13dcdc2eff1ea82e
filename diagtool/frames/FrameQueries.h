#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class HidSystem;
}

namespace scopewell {

// One connected frame as the tool lists it.
struct FrameRecord {
    std::u16string path;
    std::u16string serial;
    std::uint16_t firmware = 0;  // high byte the model, low byte the supported touch points (BCD)
    std::uint16_t build = 0;
    std::uint16_t hardwareRevision = 0;
};

// The HID interface paths of the connected frames, in enumeration order.
std::vector<std::u16string> ListFrames(platform::HidSystem& system);
// Reads the frame's identity from its HID strings; nothing when the frame
// cannot be opened or its serial or version cannot be read. A serial string
// without the revision after the serial gives revision 0. `error` gets the
// open's errno value, or EIO when a string cannot be read.
std::optional<FrameRecord> QueryFrame(platform::HidSystem& system, const std::u16string& path,
                                      int* error = nullptr);
// The serial without its first two characters (when it has at least 3),
// upper-cased, at most 255 characters.
std::u16string FrameDisplayName(const std::u16string& serial);
// Supported touch points of a firmware version word.
int SupportedTouchPoints(std::uint16_t firmware);

// The names under which frames are listed. Two serials that differ only in
// their first two characters would share a name; the later one is listed by
// its whole serial, upper-cased, so both stay selectable.
class DisplayNames {
public:
    std::u16string NameOf(const std::u16string& serial);
    // The serial listed under `name`; nothing when no frame has it.
    std::optional<std::u16string> SerialOf(const std::u16string& name) const;

private:
    std::map<std::u16string, std::u16string> serialByName_;
};

// Writes "[USB Tree: ]" and the frame's chain of device nodes, topmost first,
// into the report log.
void WriteUsbTree(platform::HidSystem& system, const std::u16string& path);

}  // namespace scopewell
