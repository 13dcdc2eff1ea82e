/*
 * Finds connected frames through HID enumeration, reads each frame's serial, firmware word and
 * hardware revision from its HID strings, and derives the names and touch-point counts the tool
 * shows. DisplayNames keeps a map from shown name to serial, so a name picked in a list leads back
 * to its serial. WriteUsbTree climbs the device-node chain above a frame's HID interface and
 * writes it to the report log, topmost node first.
 */
#include "diagtool/frames/FrameQueries.h"

#include <cerrno>

#include "commonlib/device/CUsbHid.h"
#include "commonlib/device/HidEnumeration.h"
#include "commonlib/text/StringHelpers.h"
#include "diagtool/report/ReportLog.h"
#include "platform/hid/HidSystem.h"

namespace scopewell {

namespace {

constexpr std::size_t kMaxDisplayName = 255;

// Only ASCII a to z change; every other code unit, non-Latin letters included, passes through as
// it is.
std::u16string Upper(std::u16string text) {
    for (char16_t& c : text) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return text;
}

std::string TreeLine(const platform::DeviceNodeText& text) {
    const std::string description =
        text.description.empty() ? "Unknown Product" : KX_MT_Service::WideStringToString(text.description);
    const std::string id =
        text.instanceId.empty() ? "Unknown Device ID" : KX_MT_Service::WideStringToString(text.instanceId);
    // The marker is inserted between "## " and the id with no space, when the id contains either
    // of the two listed vendor/product pairs.
    const bool mainboardHub =
        id.find("VID_8087&PID_0020") != std::string::npos || id.find("VID_8087&PID_0024") != std::string::npos;
    return description + " ## " + (mainboardHub ? "(HUB on Mainboard)" : "") + id;
}

}  // namespace

std::vector<std::u16string> ListFrames(platform::HidSystem& system) {
    std::vector<KX_MT_Service::DeviceListEntry> entries;
    KX_MT_Service::EnumerateHidDevices(system, KX_MT_Service::kFrameVendorId, KX_MT_Service::kFrameProductId, entries,
                                       KX_MT_Service::kFrameUsagePage, KX_MT_Service::kFrameUsage);
    std::vector<std::u16string> paths;
    for (const auto& entry : entries) paths.push_back(entry.path);
    return paths;
}

std::optional<FrameRecord> QueryFrame(platform::HidSystem& system, const std::u16string& path, int* error) {
    int openError = 0;
    const std::unique_ptr<platform::HidDevice> device = system.Open(path, openError);
    // A failed open hands back the open's own error value, not EIO.
    if (!device) {
        if (error) *error = openError;
        return std::nullopt;
    }
    FrameRecord record;
    record.path = path;
    char16_t serial[129] = {};
    std::u16string raw;
    std::uint32_t packed = 0;
    if (!KX_MT_Service::GetHidSerialByHandle(device.get(), serial, 256) ||
        !KX_MT_Service::GetHidFirmwareVersion(device.get(), raw, packed)) {
        if (error) *error = EIO;
        return std::nullopt;
    }
    // A serial string that ends with the serial carries no revision: it stays 0.
    KX_MT_Service::GetHidHardwareRevision(device.get(), record.hardwareRevision);
    record.serial = serial;
    // The high 16 bits become the firmware word and the low 16 the build, so version "04.10.001F"
    // yields firmware 0x0410 and build 0x1F.
    record.firmware = static_cast<std::uint16_t>(packed >> 16);
    record.build = static_cast<std::uint16_t>(packed & 0xFFFF);
    return record;
}

std::u16string FrameDisplayName(const std::u16string& serial) {
    // Serials of two characters or fewer are kept whole, so "ab" gives "AB" but "abc" gives "C";
    // the cut to 255 comes after the drop.
    const std::u16string rest = serial.size() >= 3 ? serial.substr(2) : serial;
    return Upper(rest.substr(0, kMaxDisplayName));
}

int SupportedTouchPoints(std::uint16_t firmware) {
    // Only the low byte counts, read as two BCD digits: 0x32 gives 2 + 10*3 = 32, and 0x10 gives
    // 10. 0x80 and 0 are special cases worth 128 and 32.
    const int b = firmware & 0xFF;
    if (b == 0x80) return 128;
    if (b == 0) return 32;
    return (b & 0x0F) + 10 * (b >> 4);
}

std::u16string DisplayNames::NameOf(const std::u16string& serial) {
    std::u16string name = FrameDisplayName(serial);
    auto it = serialByName_.find(name);
    // When the short name already belongs to another serial, the whole serial upper-cased is used:
    // "rv00000001" after "KX00000001" becomes "RV00000001".
    if (it != serialByName_.end() && it->second != serial) name = Upper(serial.substr(0, kMaxDisplayName));
    // emplace leaves an existing entry untouched, so asking again for the same serial returns the
    // same name and changes nothing.
    serialByName_.emplace(name, serial);
    return name;
}

std::optional<std::u16string> DisplayNames::SerialOf(const std::u16string& name) const {
    auto it = serialByName_.find(name);
    if (it == serialByName_.end()) return std::nullopt;
    return it->second;
}

void WriteUsbTree(platform::HidSystem& system, const std::u16string& path) {
    std::vector<std::string> lines;
    // Starts at the parent node of the HID path and climbs until ParentOf yields 0; an unknown
    // path gives node 0 at once, so only the header line is written.
    for (platform::DeviceNodeId node = KX_MT_Service::GetParentDevNode(system, path); node != 0;
         node = system.ParentOf(node)) {
        // A node without text gets empty defaults, which TreeLine shows as "Unknown Product" and
        // "Unknown Device ID".
        lines.push_back(TreeLine(system.NodeText(node).value_or(platform::DeviceNodeText{})));
    }
    ReportLine("[USB Tree: ]\n");
    std::string dashes;
    // Lines were collected from the frame upward, so reverse order prints the topmost node with
    // one dash and each level below with one dash more.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        dashes += '-';
        ReportLine("%s%s\n", dashes.c_str(), it->c_str());
    }
}

}  // namespace scopewell
