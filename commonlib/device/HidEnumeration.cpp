/*
 * Finds HID interfaces by vendor, product and usage through a HidSystem, and walks the device-node
 * tree for parents, siblings and their interfaces. It also reads version, revision and serial
 * strings from an open device. EnumerateHidDevices clears the list and puts first any path another
 * process published in a per-id shared memory object. It then appends each enumerated interface
 * whose path carries the ids and whose caps match the usage. A zero id, usage page or usage
 * matches anything; failures go to the shared error log.
 */
#include "commonlib/device/HidEnumeration.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/StringHelpers.h"
#include "platform/hid/DevicePath.h"

namespace KX_MT_Service {

namespace {

constexpr std::size_t kPublishedPathBytes = 260;
// SPDRP_DEVICEDESC into 253 bytes: 126 code units and a terminator.
constexpr std::size_t kDescriptionUnits = 126;

// Zero in either filter accepts any value, so usage page 0x8C with usage 0 matches every usage on
// that page.
bool UsageMatches(const platform::HidCaps& caps, std::uint16_t usagePage, std::uint16_t usage) {
    return (usagePage == 0 || caps.usagePage == usagePage) && (usage == 0 || caps.usage == usage);
}

// Vendor 0x7EB4 gives "vid_7eb4"; %x already writes lower case, so only the path needs lowering
// before the substring search.
bool IdsMatch(const std::u16string& path, std::uint16_t vendorId, std::uint16_t productId) {
    char vid[16];
    char pid[16];
    std::snprintf(vid, sizeof(vid), "vid_%04x", vendorId);
    std::snprintf(pid, sizeof(pid), "pid_%04x", productId);
    const std::u16string lower = platform::LowerAscii(path);
    return (vendorId == 0 || lower.find(CharsToWideString(vid)) != std::u16string::npos) &&
           (productId == 0 || lower.find(CharsToWideString(pid)) != std::u16string::npos);
}

// Empty descriptions get a fixed name; longer ones are cut to 126 code units.
std::u16string DescriptionOf(const std::u16string& description) {
    if (description.empty()) return u"(Unnamed HID device)";
    return description.substr(0, kDescriptionUnits);
}

// The text at the start of the shared object, at most 260 bytes; empty when
// the object is absent or not this user's.
bool ReadPublishedPath(std::uint16_t vendorId, std::uint16_t productId, std::string& text) {
    char name[64];
    // The name carries both ids, e.g. "/USBFileMapvid_7eb4pid_8e73".
    std::snprintf(name, sizeof(name), "/USBFileMapvid_%04xpid_%04x", vendorId, productId);
    // No O_CREAT, so the object is only opened, never made; O_NOFOLLOW refuses a symbolic link.
    const int fd = shm_open(name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) return false;
    struct stat status {};
    // Only a regular object owned by the effective user is read.
    bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid();
    if (ok) {
        char bytes[kPublishedPathBytes] = {};
        // Reads up to 260 bytes from offset 0 and keeps the text up to the first zero or the end
        // of what was read.
        const ssize_t got = pread(fd, bytes, sizeof(bytes), 0);
        ok = got > 0;
        if (ok) text.assign(bytes, std::find(bytes, bytes + got, '\0'));
    }
    close(fd);
    // An absent object returns above without logging; only a failed stat, a failed owner or type
    // check, or an empty read logs here.
    if (!ok) GetErrorLog().LogError("map file error!\n");
    return ok;
}

}  // namespace

void AddPublishedDevice(platform::HidSystem& system, std::uint16_t vendorId, std::uint16_t productId,
                        std::vector<DeviceListEntry>& list) {
    std::string text;
    // An empty published text adds nothing.
    if (!ReadPublishedPath(vendorId, productId, text) || text.empty()) return;
    const std::u16string path = StringToWideString(text);
    // Another process may only point at a present interface with the requested
    // ids; any other text is ignored.
    for (const platform::HidDeviceInfo& info : system.Enumerate()) {
        if (platform::EqualsIgnoringCase(info.path, path) && IdsMatch(info.path, vendorId, productId)) {
            // The entry keeps the enumerated spelling of the path rather than the published text;
            // at most one entry is added.
            list.push_back({info.path, u"USB File Map"});
            return;
        }
    }
}

std::size_t EnumerateHidDevices(platform::HidSystem& system, std::uint16_t vendorId, std::uint16_t productId,
                                std::vector<DeviceListEntry>& list, std::uint16_t usagePage, std::uint16_t usage) {
    list.clear();
    AddPublishedDevice(system, vendorId, productId, list);
    // Unlike the published entry, these are filtered by usage as well as by ids.
    for (const platform::HidDeviceInfo& info : system.Enumerate()) {
        if (!IdsMatch(info.path, vendorId, productId)) continue;
        if (!UsageMatches(info.caps, usagePage, usage)) continue;
        list.push_back({info.path, DescriptionOf(info.description)});
    }
    return list.size();
}

bool CheckHidUsage(platform::HidSystem& system, const std::u16string& path, std::uint16_t usagePage,
                   std::uint16_t usage) {
    // With both filters zero any path passes without the device being opened.
    if (usagePage == 0 && usage == 0) return true;
    int error = 0;
    std::unique_ptr<platform::HidDevice> device = system.Open(path, error);
    if (!device) {
        GetErrorLog().LogError("check usage failed!\n");
        return false;
    }
    const std::optional<platform::HidCaps> caps = device->GetCaps();
    device->Close();
    if (!caps) {
        GetErrorLog().LogError("get caps failed!\n");
        return false;
    }
    return UsageMatches(*caps, usagePage, usage);
}

platform::DeviceNodeId GetParentDevNode(platform::HidSystem& system, const std::u16string& path) {
    platform::DeviceNodeId parent = 0;
    for (const platform::HidDeviceInfo& info : system.Enumerate()) {
        // No break, so with several matching paths the last one's parent is returned; 0 when no
        // path matches.
        if (platform::EqualsIgnoringCase(info.path, path)) parent = system.ParentOf(info.node);
    }
    return parent;
}

std::size_t FindInterfacesOfDevNode(platform::HidSystem& system, const std::u16string& interfaceClass,
                                    std::vector<DeviceListEntry>& list, platform::DeviceNodeId node) {
    list.clear();
    for (const platform::DeviceInterfaceEntry& entry : system.InterfacesOfNode(interfaceClass, node)) {
        list.push_back({entry.path, DescriptionOf(entry.description)});
    }
    return list.size();
}

bool FindSiblingInterface(platform::HidSystem& system, const std::u16string& interfaceClass, DeviceListEntry& entry,
                          platform::DeviceNodeId node) {
    const platform::DeviceNodeId sibling = system.SiblingOf(node);
    if (sibling == 0) return false;
    std::vector<DeviceListEntry> list;
    // Returns true whenever a sibling node exists, even one with no interface of the class, and
    // entry is then left unchanged.
    if (FindInterfacesOfDevNode(system, interfaceClass, list, sibling) > 0) entry = list.front();
    return true;
}

std::uint32_t GetSiblingDevNodeProblem(platform::HidSystem& system, platform::DeviceNodeId node) {
    const platform::DeviceNodeId sibling = system.SiblingOf(node);
    // kNoSuchDevNode means no sibling; 0 means the sibling has no problem or its status cannot be
    // read.
    if (sibling == 0) return kNoSuchDevNode;
    const std::optional<platform::DeviceNodeStatus> status = system.NodeStatus(sibling);
    if (!status || !status->hasProblem) return 0;
    return status->problem;
}

namespace {

// Skips spaces, tabs and an optional 0x, then reads hex digits up to the first non-digit. It stops
// once the value passes 0xFFFF and keeps the low 16 bits, so "12345" reads 0x12345 and returns
// 0x2345.
unsigned ParseHexAt(const std::u16string& text, std::size_t at) {
    std::size_t i = at;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) i += 2;
    unsigned value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i];
        unsigned digit;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
        else break;
        value = (value << 4) | digit;
        if (value > 0xFFFF) break;
    }
    return value & 0xFFFF;
}

}  // namespace

std::uint32_t PackFirmwareString(const std::u16string& version) {
    std::u16string text = version.substr(0, 64);
    text.resize(64, u'\0');
    // Zeros at 2 and 5 end the first two fields, so "02.50.0000" gives 0x02, 0x50 and 0x0000,
    // packed as 0x02500000. Padding to 64 units keeps these writes and every read in range.
    text[2] = u'\0';
    text[5] = u'\0';
    const unsigned major = ParseHexAt(text, 0);
    const unsigned minor = ParseHexAt(text, 3);
    const unsigned build = ParseHexAt(text, 6);
    return ((major & 0xFF) << 24) | ((minor & 0xFF) << 16) | (build & 0xFFFF);
}

bool GetHidFirmwareVersion(platform::HidDevice* device, std::u16string& raw, std::uint32_t& packed) {
    if (device == nullptr) return false;
    const platform::StringResult version = device->GetIndexedString(4);
    // The third number starts at character 6.
    if (!version.ok() || version.text.size() < 7) return false;
    raw = version.text;
    packed = PackFirmwareString(version.text);
    return true;
}

bool GetHidHardwareRevision(platform::HidDevice* device, std::uint16_t& revision) {
    if (device == nullptr) return false;
    const platform::StringResult serial = device->GetIndexedString(3);
    if (!serial.ok() || serial.text.size() < 14) return false;
    // Code unit 13 of the serial, which needs at least 14 units.
    revision = serial.text[13];
    return true;
}

bool GetHidSerialByHandle(platform::HidDevice* device, char16_t* buffer, std::size_t byteCount) {
    if (device == nullptr) return false;
    const platform::StringResult serial = device->GetIndexedString(3);
    if (!serial.ok()) return false;
    // The serial is copied into a zeroed 128-unit image, cutting longer ones, and at most
    // byteCount bytes of it (256 at most) reach buffer. A serial of 128 units or more therefore
    // arrives without a terminator, so callers supply their own trailing zero as ReadDeviceSerial
    // does.
    char16_t image[128] = {};
    std::copy_n(serial.text.begin(), std::min<std::size_t>(serial.text.size(), 128), image);
    std::memcpy(buffer, image, std::min(byteCount, sizeof(image)));
    return true;
}

}  // namespace KX_MT_Service
