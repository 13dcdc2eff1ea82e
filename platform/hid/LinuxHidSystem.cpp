/*
 * Presents the machine's hidraw devices through libudev. No device data is cached: every query
 * scans udev again and describes each hidraw node from its parent hid device and, for USB devices,
 * from the USB interface and device above it. Node ids are positions in syspaths_ plus one, handed
 * out by IdOfLocked the first time a syspath is seen and mapped back through DeviceOfLocked, so an
 * id keeps naming the same syspath for the object's lifetime. Hot-plug events come from a
 * UdevMonitor started by the first Subscribe. known_ records the arrival published for each
 * syspath, so the matching removal carries the same class and path.
 */
#include "platform/hid/LinuxHidSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "platform/hid/DeviceInstanceId.h"
#include "platform/hid/DevicePath.h"
#include "platform/hid/HidrawDevice.h"
#include "platform/hid/ReportDescriptor.h"
#include "platform/hid/Utf8Text.h"

namespace platform {
namespace {

// Cap on the sysfs files read by ReadSysfsFile.
constexpr std::size_t kMaxDescriptorBytes = 4096;
// Offsets of the string indices in a USB device descriptor.
constexpr std::size_t kManufacturerIndexOffset = 14;
constexpr std::size_t kProductIndexOffset = 15;
// Index 16 must exist, so a descriptor needs at least 17 bytes before any of these is read.
constexpr std::size_t kSerialIndexOffset = 16;

// libudev returns null for missing values; this turns them into empty strings.
std::string Text(const char* value) { return value ? value : ""; }

// A sysfs attribute as UTF-16; empty when the device is null or lacks the attribute.
std::u16string Attribute(udev_device* device, const char* name) {
    return device ? Utf8ToUtf16(Text(udev_device_get_sysattr_value(device, name))) : std::u16string{};
}

// Parses an attribute in `base`. A missing or empty value, a string with no digits, or a number
// out of range (ERANGE) gives no value. Trailing text after the digits, such as a newline, is
// accepted.
std::optional<unsigned long> NumberAttribute(udev_device* device, const char* name, int base) {
    const char* value = device ? udev_device_get_sysattr_value(device, name) : nullptr;
    if (!value || !*value) return std::nullopt;
    char* end = nullptr;
    // errno is cleared first because strtoul only sets it on failure.
    errno = 0;
    const unsigned long number = std::strtoul(value, &end, base);
    if (errno != 0 || end == value) return std::nullopt;
    return number;
}

// Reads a file in the device's sysfs directory byte by byte. Reading stops once more than
// kMaxDescriptorBytes are held, so at most 4097 bytes come back; a missing file gives an empty
// vector.
std::vector<std::uint8_t> ReadSysfsFile(udev_device* device, const char* name) {
    std::ifstream file(Text(udev_device_get_syspath(device)) + "/" + name, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    char c;
    while (bytes.size() <= kMaxDescriptorBytes && file.get(c)) bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

// A null `devtype` matches any device type of the subsystem.
bool Is(udev_device* device, const char* subsystem, const char* devtype) {
    return Text(udev_device_get_subsystem(device)) == subsystem &&
           (!devtype || Text(udev_device_get_devtype(device)) == devtype);
}

// Sysfs names of sibling interfaces ("1-1.4:1.2", "1-1.4:1.10") in number order.
bool SysnameBefore(const std::string& a, const std::string& b) {
    // Shorter names sort first. So "1-1.4:1.2" (9 characters) comes before "1-1.4:1.10" (10
    // characters), although plain string order would put it after.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

// udev_new can fail, leaving udev_ null; every scan and id lookup then returns nothing.
LinuxHidSystem::LinuxHidSystem(LinuxHidOptions options)
    : options_(std::move(options)), udev_(udev_new()), usb_(std::make_shared<UsbContext>()) {}

LinuxHidSystem::~LinuxHidSystem() {
    // Stopped without the lock: its thread may be waiting for it.
    std::unique_ptr<UdevMonitor> monitor;
    {
        std::lock_guard guard(lock_);
        monitor = std::move(monitor_);
    }
    monitor.reset();
}

// Ids are 1-based indices into syspaths_: the first syspath seen gets 1, the next new one gets 2,
// and a repeated syspath gets its old id back. A null device, or one without a syspath, gives 0.
DeviceNodeId LinuxHidSystem::IdOfLocked(udev_device* device) {
    const char* syspath = device ? udev_device_get_syspath(device) : nullptr;
    if (!syspath) return 0;
    auto [it, added] = ids_.emplace(syspath, syspaths_.size() + 1);
    if (added) syspaths_.push_back(syspath);
    return it->second;
}

UdevDevicePtr LinuxHidSystem::DeviceOfLocked(DeviceNodeId node) {
    // Id 0, ids never handed out, and syspaths that udev cannot build a device for (it returns
    // null for ones that do not exist) all give null.
    if (!udev_ || node == 0 || node > syspaths_.size()) return nullptr;
    return UdevDevicePtr(udev_device_new_from_syspath(udev_.get(), syspaths_[node - 1].c_str()));
}

// Builds the record of one hidraw device. Gives nothing when the device has no device node, no hid
// parent, or an unparseable HID_ID.
std::optional<LinuxHidSystem::HidrawRecord> LinuxHidSystem::DescribeLocked(udev_device* hidraw) {
    const char* devnode = udev_device_get_devnode(hidraw);
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    if (!devnode || !hid) return std::nullopt;
    unsigned bus = 0;
    unsigned vendor = 0;
    unsigned product = 0;
    // HID_ID holds the bus, vendor and product in hex, separated by colons; vendor or product
    // values beyond 16 bits are refused.
    if (std::sscanf(Text(udev_device_get_property_value(hid, "HID_ID")).c_str(), "%x:%x:%x", &bus, &vendor,
                    &product) != 3 ||
        vendor > 0xFFFF || product > 0xFFFF) {
        return std::nullopt;
    }

    HidrawRecord record;
    record.devnode = devnode;
    HidDeviceInfo& info = record.info;
    info.attributes.vendorId = static_cast<std::uint16_t>(vendor);
    info.attributes.productId = static_cast<std::uint16_t>(product);
    info.description = Utf8ToUtf16(Text(udev_device_get_property_value(hid, "HID_NAME")));
    info.serial = Utf8ToUtf16(Text(udev_device_get_property_value(hid, "HID_UNIQ")));
    // Each hidraw node stands for a whole hid device, so the collection number is always 1.
    info.collectionNumber = 1;
    // The HID interface's node is the hid device, not the hidraw node; its parent is whatever
    // device holds the hid device.
    info.node = IdOfLocked(hid);
    info.parent = IdOfLocked(udev_device_get_parent(hid));
    // The caps stay zero when the report descriptor cannot be read or parsed.
    if (auto summary = ParseReportDescriptor(ReadSysfsFile(hid, "report_descriptor"))) info.caps = summary->caps;

    // Without a USB interface above it, the hid device's sysname becomes the path's instance.
    std::string instance = Text(udev_device_get_sysname(hid));
    udev_device* iface = udev_device_get_parent_with_subsystem_devtype(hid, "usb", "usb_interface");
    udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(hid, "usb", "usb_device");
    // Only a USB device provides an interface number, a version, string indices and a bus address;
    // otherwise these keep their defaults.
    if (iface && usbDevice) {
        instance = Text(udev_device_get_sysname(iface));
        if (auto number = NumberAttribute(iface, "bInterfaceNumber", 16); number && *number <= 0xFF) {
            info.interfaceNumber = static_cast<int>(*number);
        }
        if (auto version = NumberAttribute(usbDevice, "bcdDevice", 16); version && *version <= 0xFFFF) {
            info.attributes.versionNumber = static_cast<std::uint16_t>(*version);
        }
        record.strings.serial = Attribute(usbDevice, "serial");
        record.strings.product = Attribute(usbDevice, "product");
        record.strings.manufacturer = Attribute(usbDevice, "manufacturer");
        const std::vector<std::uint8_t> descriptor = ReadSysfsFile(usbDevice, "descriptors");
        // Index 16 must be present, so the descriptor needs at least 17 bytes; with fewer bytes
        // the indices are left as they were.
        if (descriptor.size() > kSerialIndexOffset) {
            record.strings.manufacturerIndex = descriptor[kManufacturerIndexOffset];
            record.strings.productIndex = descriptor[kProductIndexOffset];
            record.strings.serialIndex = descriptor[kSerialIndexOffset];
        }
        // The USB serial attribute, when non-empty, replaces HID_UNIQ.
        if (!record.strings.serial.empty()) info.serial = record.strings.serial;
        const auto busNumber = NumberAttribute(usbDevice, "busnum", 10);
        const auto address = NumberAttribute(usbDevice, "devnum", 10);
        // A bus number and address are kept only as a pair, and only when both fit in a byte.
        if (busNumber && address && *busNumber <= 0xFF && *address <= 0xFF) {
            record.busNumber = static_cast<int>(*busNumber);
            record.address = static_cast<int>(*address);
        }
    }

    DevicePathParts parts;
    parts.bus = u"hid";
    parts.vendorId = info.attributes.vendorId;
    parts.productId = info.attributes.productId;
    parts.interfaceNumber = info.interfaceNumber;
    parts.collectionNumber = info.collectionNumber;
    parts.instance = Utf8ToUtf16(instance);
    parts.interfaceClass = kHidInterfaceClass;
    // An empty path means BuildDevicePath refused the parts, and the device is skipped.
    info.path = BuildDevicePath(parts);
    if (info.path.empty()) return std::nullopt;
    return record;
}

// Scans hidraw devices, limited to those beneath `under` when it is set. Any udev failure gives an
// empty list rather than an error.
std::vector<LinuxHidSystem::HidrawRecord> LinuxHidSystem::ScanLocked(udev_device* under) {
    std::vector<HidrawRecord> records;
    if (!udev_) return records;
    UdevEnumeratePtr enumerate(udev_enumerate_new(udev_.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "hidraw") < 0 ||
        (under && udev_enumerate_add_match_parent(enumerate.get(), under) < 0) ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return records;
    }
    udev_list_entry* entry;
    // Devices that cannot be rebuilt or described are skipped, so one bad node does not hide the
    // others.
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        UdevDevicePtr device(udev_device_new_from_syspath(udev_.get(), udev_list_entry_get_name(entry)));
        if (!device) continue;
        if (auto record = DescribeLocked(device.get())) records.push_back(std::move(*record));
    }
    return records;
}

// Describes a USB interface of the vendor-specific class 0xFF as an interface of `interfaceClass`.
// Its path is built like a HID path, but on the usb bus.
std::optional<DeviceInterfaceEntry> LinuxHidSystem::VendorInterfaceLocked(udev_device* iface,
                                                                          const std::u16string& interfaceClass) {
    if (!Is(iface, "usb", "usb_interface")) return std::nullopt;
    const auto cls = NumberAttribute(iface, "bInterfaceClass", 16);
    const auto number = NumberAttribute(iface, "bInterfaceNumber", 16);
    udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(iface, "usb", "usb_device");
    const auto vendor = NumberAttribute(usbDevice, "idVendor", 16);
    const auto product = NumberAttribute(usbDevice, "idProduct", 16);
    // The class test also rejects a missing class, since an empty optional never equals a number.
    if (cls != 0xFFul || !number || *number > 0xFF || !vendor || *vendor > 0xFFFF || !product || *product > 0xFFFF) {
        return std::nullopt;
    }
    DevicePathParts parts;
    parts.bus = u"usb";
    parts.vendorId = static_cast<std::uint16_t>(*vendor);
    parts.productId = static_cast<std::uint16_t>(*product);
    parts.interfaceNumber = static_cast<int>(*number);
    parts.instance = Utf8ToUtf16(Text(udev_device_get_sysname(iface)));
    parts.interfaceClass = interfaceClass;
    DeviceInterfaceEntry entry;
    entry.path = BuildDevicePath(parts);
    if (entry.path.empty()) return std::nullopt;
    // Falls back to the device's product string when the interface has none.
    entry.description = Attribute(iface, "interface");
    if (entry.description.empty()) entry.description = Attribute(usbDevice, "product");
    return entry;
}

std::vector<HidDeviceInfo> LinuxHidSystem::Enumerate() {
    std::lock_guard guard(lock_);
    std::vector<HidDeviceInfo> list;
    // Only the info is returned; Open's own scan rebuilds the devnode and strings.
    for (auto& record : ScanLocked(nullptr)) list.push_back(std::move(record.info));
    return list;
}

std::unique_ptr<HidDevice> LinuxHidSystem::Open(const std::u16string& path, int& error) {
    std::optional<HidrawRecord> found;
    {
        std::lock_guard guard(lock_);
        // Open rescans instead of using ids, so a device that has left since Enumerate gives
        // ENOENT.
        for (auto& record : ScanLocked(nullptr)) {
            if (EqualsIgnoringCase(record.info.path, path)) found = std::move(record);
        }
    }
    if (!found) {
        error = ENOENT;
        return nullptr;
    }
    // Opened outside the lock. The string reader gets the shared USB context, plus the bus number,
    // address and strings found by the scan.
    return HidrawDevice::Open(found->devnode, found->info.attributes,
                              UsbStringReader(usb_, found->busNumber, found->address, found->strings), error);
}

DeviceNodeId LinuxHidSystem::ParentOf(DeviceNodeId node) {
    std::lock_guard guard(lock_);
    UdevDevicePtr device = DeviceOfLocked(node);
    // A parent seen for the first time gets a new id; a device at the top has no parent and gives
    // 0.
    return device ? IdOfLocked(udev_device_get_parent(device.get())) : 0;
}

// The next sibling is found by sysname order among the parent's children of the same kind, not by
// udev's list order.
DeviceNodeId LinuxHidSystem::SiblingOf(DeviceNodeId node) {
    std::lock_guard guard(lock_);
    UdevDevicePtr device = DeviceOfLocked(node);
    udev_device* parent = device ? udev_device_get_parent(device.get()) : nullptr;
    const char* subsystem = device ? udev_device_get_subsystem(device.get()) : nullptr;
    if (!parent || !subsystem) return 0;
    // The scan matches the parent's whole subtree, parent included, so the loop below keeps only
    // direct children with the same subsystem and device type.
    UdevEnumeratePtr enumerate(udev_enumerate_new(udev_.get()));
    if (!enumerate || udev_enumerate_add_match_parent(enumerate.get(), parent) < 0 ||
        udev_enumerate_add_match_subsystem(enumerate.get(), subsystem) < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return 0;
    }
    const std::string parentPath = Text(udev_device_get_syspath(parent));
    const std::string devtype = Text(udev_device_get_devtype(device.get()));
    std::vector<std::pair<std::string, std::string>> siblings;  // sysname, syspath
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        UdevDevicePtr candidate(udev_device_new_from_syspath(udev_.get(), udev_list_entry_get_name(entry)));
        if (!candidate) continue;
        udev_device* candidateParent = udev_device_get_parent(candidate.get());
        if (!candidateParent || Text(udev_device_get_syspath(candidateParent)) != parentPath ||
            Text(udev_device_get_devtype(candidate.get())) != devtype) {
            continue;
        }
        siblings.emplace_back(Text(udev_device_get_sysname(candidate.get())),
                              Text(udev_device_get_syspath(candidate.get())));
    }
    // Sorted by sysname length, then text, so interface 1.10 follows 1.9.
    std::sort(siblings.begin(), siblings.end(), [](const auto& a, const auto& b) { return SysnameBefore(a.first, b.first); });
    const std::string self = Text(udev_device_get_syspath(device.get()));
    auto it = std::find_if(siblings.begin(), siblings.end(), [&](const auto& s) { return s.second == self; });
    // 0 when this node is the last sibling or is no longer listed.
    if (it == siblings.end() || std::next(it) == siblings.end()) return 0;
    UdevDevicePtr next(udev_device_new_from_syspath(udev_.get(), std::next(it)->second.c_str()));
    return IdOfLocked(next.get());
}

std::vector<DeviceInterfaceEntry> LinuxHidSystem::InterfacesOfNode(const std::u16string& interfaceClass,
                                                                   DeviceNodeId node) {
    std::lock_guard guard(lock_);
    std::vector<DeviceInterfaceEntry> list;
    UdevDevicePtr device = DeviceOfLocked(node);
    if (!device) return list;
    // For the HID class, lists hidraw records beneath the node whose hid device is the node
    // itself. For any other class, lists the node itself when it is a matching vendor interface.
    if (EqualsIgnoringCase(interfaceClass, kHidInterfaceClass)) {
        for (auto& record : ScanLocked(device.get())) {
            if (record.info.node == node) list.push_back({record.info.path, record.info.description});
        }
    } else if (auto entry = VendorInterfaceLocked(device.get(), LowerAscii(interfaceClass))) {
        list.push_back(std::move(*entry));
    }
    return list;
}

std::optional<DeviceNodeStatus> LinuxHidSystem::NodeStatus(DeviceNodeId node) {
    std::lock_guard guard(lock_);
    // Linux reports no problem codes: every present node reads as having none.
    if (!DeviceOfLocked(node)) return std::nullopt;
    return DeviceNodeStatus{};
}

std::optional<DeviceNodeText> LinuxHidSystem::NodeText(DeviceNodeId node) {
    std::lock_guard guard(lock_);
    UdevDevicePtr device = DeviceOfLocked(node);
    if (!device) return std::nullopt;
    DeviceNodeText text;
    NodeIdentity identity;
    // The devpath and sysname form the default identity. An interface adds its number, and a USB
    // device with a serial uses the serial as its instance.
    identity.devpath = Text(udev_device_get_devpath(device.get()));
    identity.instance = Text(udev_device_get_sysname(device.get()));
    const auto id = [](udev_device* from, const char* name) {
        // Attributes are hex, and a missing one gives 0.
        return static_cast<std::uint16_t>(NumberAttribute(from, name, 16).value_or(0) & 0xFFFF);
    };
    udev_device* usbDevice = nullptr;
    // A USB device is described by its product string, an interface by its interface string, and a
    // hid device by HID_NAME. PCI nodes get only a vendor and device id; other nodes get an empty
    // description.
    if (Is(device.get(), "usb", "usb_device")) {
        text.description = Attribute(device.get(), "product");
        usbDevice = device.get();
    } else if (Is(device.get(), "usb", "usb_interface")) {
        text.description = Attribute(device.get(), "interface");
        usbDevice = udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device");
        if (auto number = NumberAttribute(device.get(), "bInterfaceNumber", 16); number && *number <= 0xFF) {
            identity.interfaceNumber = static_cast<std::uint8_t>(*number);
        }
    } else if (Is(device.get(), "hid", nullptr)) {
        text.description = Utf8ToUtf16(Text(udev_device_get_property_value(device.get(), "HID_NAME")));
    } else if (Is(device.get(), "pci", nullptr)) {
        identity.bus = NodeIdentity::Bus::Pci;
        identity.vendorId = id(device.get(), "vendor");
        identity.productId = id(device.get(), "device");
    }
    if (usbDevice) {
        identity.bus = NodeIdentity::Bus::Usb;
        identity.vendorId = id(usbDevice, "idVendor");
        identity.productId = id(usbDevice, "idProduct");
        const std::string serial = Text(udev_device_get_sysattr_value(usbDevice, "serial"));
        // An interface is told from its siblings by its number; the device by its serial when it has one.
        if (!serial.empty() && !identity.interfaceNumber) identity.instance = serial;
    }
    // The instance id is built by DeviceInstanceId from the identity gathered above.
    text.instanceId = DeviceInstanceId(identity);
    return text;
}

// Decides whether a device deserves an event: a describable hidraw node or, when a vendor class is
// configured, a matching vendor interface. Anything else gives nothing.
std::optional<DeviceEvent> LinuxHidSystem::ArrivalOfLocked(udev_device* device) {
    if (Is(device, "hidraw", nullptr)) {
        if (auto record = DescribeLocked(device)) {
            return DeviceEvent{DeviceEventKind::Arrival, kHidInterfaceClass, record->info.path};
        }
    } else if (!options_.vendorInterfaceClass.empty()) {
        // Lowered so that vendor events carry their class in lower case, as HID events do.
        const std::u16string cls = LowerAscii(options_.vendorInterfaceClass);
        if (auto entry = VendorInterfaceLocked(device, cls)) return DeviceEvent{DeviceEventKind::Arrival, cls, entry->path};
    }
    return std::nullopt;
}

// Records every device already present as known, without publishing anything. A later "remove" for
// such a device is then published, and a repeated "add" is ignored.
void LinuxHidSystem::PrimeKnownLocked() {
    if (!udev_) return;
    // usb devices are scanned for vendor interfaces, which ArrivalOfLocked only accepts when a
    // vendor class is set.
    for (const char* subsystem : {"hidraw", "usb"}) {
        UdevEnumeratePtr enumerate(udev_enumerate_new(udev_.get()));
        if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), subsystem) < 0 ||
            udev_enumerate_scan_devices(enumerate.get()) < 0) {
            continue;
        }
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
            UdevDevicePtr device(udev_device_new_from_syspath(udev_.get(), udev_list_entry_get_name(entry)));
            if (!device) continue;
            if (auto arrival = ArrivalOfLocked(device.get())) known_[udev_list_entry_get_name(entry)] = *arrival;
        }
    }
}

void LinuxHidSystem::OnUdevEvent(const std::string& action, udev_device* device) {
    const std::string syspath = Text(udev_device_get_syspath(device));
    std::optional<DeviceEvent> event;
    {
        std::lock_guard guard(lock_);
        // An "add" for a known syspath is dropped, so each arrival is published once per presence.
        if (action == "add" && !known_.contains(syspath)) {
            event = ArrivalOfLocked(device);
            if (event) known_[syspath] = *event;
        } else if (action == "remove") {
            if (auto it = known_.find(syspath); it != known_.end()) {
                event = it->second;
                event->kind = DeviceEventKind::Removal;
                known_.erase(it);
            }
        }
    }
    // Published after the lock is released, so handlers can call into this object without blocking
    // on lock_.
    if (event) events_.Publish(*event);
}

DeviceEventSubscription LinuxHidSystem::Subscribe(DeviceEventHandler handler) {
    {
        std::lock_guard guard(lock_);
        // The monitor starts only on the first subscription. Priming happens while lock_ is held,
        // so monitor events that arrive meanwhile wait in OnUdevEvent and are then checked against
        // the primed known_.
        if (!monitor_) {
            monitor_ = std::make_unique<UdevMonitor>(
                [this](const std::string& action, udev_device* device) { OnUdevEvent(action, device); });
            PrimeKnownLocked();
        }
    }
    return events_.Subscribe(std::move(handler));
}

std::unique_ptr<HidSystem> MakeLinuxHidSystem(LinuxHidOptions options) {
    return std::make_unique<LinuxHidSystem>(std::move(options));
}

}  // namespace platform
