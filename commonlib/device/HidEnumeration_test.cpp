/*
 * Checks the HID enumeration helpers against a FakeHidSystem holding one USB composite node with
 * two children: a touch frame's two HID interfaces under the first, a bulk interface of another
 * class under the second, and an unrelated mouse at the root. The tests cover filtering by ids and
 * usage, the descriptions given to listed entries, and walking from an interface to its parent
 * node and that node's sibling. They also cover the device another process publishes in shared
 * memory and the packing of the firmware and hardware strings.
 */
#include "commonlib/device/HidEnumeration.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "commonlib/device/DeviceTestSupport.h"
#include "commonlib/text/StringHelpers.h"

namespace KX_MT_Service {
namespace {

using testing_device::FramePath;

// Builds the path the fake system stores for a HID interface, so a test can name an interface by
// its ids and instance and then search listed paths for the instance text.
std::u16string PathOf(std::uint16_t vid, std::uint16_t pid, const char* instance) {
    platform::DevicePathParts parts;
    parts.bus = u"hid";
    parts.vendorId = vid;
    parts.productId = pid;
    parts.instance = CharsToWideString(instance);
    parts.interfaceClass = platform::kHidInterfaceClass;
    return platform::BuildDevicePath(parts);
}

// The fake machine's tree: usb is the composite parent, first holds both frame interfaces and
// second holds only the bulk interface, which makes first and second siblings under usb.
struct Machine {
    platform::FakeHidSystem system;
    platform::DeviceNodeId usb = 0;
    platform::DeviceNodeId first = 0;
    platform::DeviceNodeId second = 0;

    Machine() {
        usb = system.AddNode(0, {u"USB Composite Device", u"usb\\1"});
        first = system.AddNode(usb, {u"USB Input Device", u"usb\\1&mi_00"});
        second = system.AddNode(usb, {u"Frame bulk interface", u"usb\\1&mi_01"});
        Add(first, 0x7EB4, 0x8E73, "frame", 0x8C, 0xC1, u"Touch frame");
        Add(first, 0x7EB4, 0x8E73, "digitizer", 0xFF00, 1, u"");
        Add(0, 0x046D, 0xC52B, "mouse", 1, 2, u"Mouse");
        system.AddInterface(second, u"{07243a85-e5a0-4cec-8a32-eb3a1b30add8}", {u"\\\\?\\usb#bulk", u"Bulk"});
    }
    void Add(platform::DeviceNodeId parent, std::uint16_t vid, std::uint16_t pid, const char* instance,
             std::uint16_t page, std::uint16_t usage, const std::u16string& description) {
        platform::HidDeviceInfo info;
        info.path = PathOf(vid, pid, instance);
        info.description = description;
        info.attributes = {vid, pid, 0x100};
        info.caps = {page, usage, 64, 64, 0};
        system.AddHidDevice(parent, std::make_shared<platform::FakeHidDevice>(info));
    }
};

TEST(HidEnumerationTest, FiltersByIdsAndUsageWithZeroMatchingAny) {
    Machine m;
    struct Case {
        std::uint16_t vid, pid, page, usage;
        std::vector<const char*> instances;
    };
    // Each row gives vendor, product, usage page and usage, with 0 meaning any, and the instances
    // expected in listing order; the last row's product id matches nothing, so its list comes back
    // empty.
    const Case cases[] = {
        {0, 0, 0, 0, {"frame", "digitizer", "mouse"}},
        {0x7EB4, 0x8E73, 0, 0, {"frame", "digitizer"}},
        {0x7EB4, 0, 0x8C, 0xC1, {"frame"}},
        {0x7EB4, 0x8E73, 0xFF00, 1, {"digitizer"}},
        {0, 0xC52B, 0, 0, {"mouse"}},
        {0x7EB4, 0x8E74, 0, 0, {}},
    };
    for (const Case& c : cases) {
        // The stale entry checks that enumeration clears the list first, since the count must then
        // equal the list size.
        std::vector<DeviceListEntry> list = {{u"stale", u"stale"}};
        const std::size_t count = EnumerateHidDevices(m.system, c.vid, c.pid, list, c.page, c.usage);
        ASSERT_EQ(count, c.instances.size());
        ASSERT_EQ(list.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_NE(list[i].path.find(CharsToWideString(c.instances[i])), std::u16string::npos);
        }
    }
    std::vector<DeviceListEntry> list;
    EnumerateHidDevices(m.system, 0x7EB4, 0x8E73, list, 0xFF00, 1);
    // The digitizer was added with an empty description, which enumeration replaces with a fixed
    // text.
    EXPECT_EQ(list[0].description, u"(Unnamed HID device)");
    EnumerateHidDevices(m.system, 0x7EB4, 0x8E73, list, 0x8C, 0xC1);
    EXPECT_EQ(list[0].description, u"Touch frame");
    EXPECT_TRUE(CheckHidUsage(m.system, PathOf(0x7EB4, 0x8E73, "frame"), 0x8C, 0xC1));
    EXPECT_FALSE(CheckHidUsage(m.system, PathOf(0x7EB4, 0x8E73, "frame"), 0xFF00, 1));
    // An absent path fails as soon as a usage page is asked for, yet passes when page and usage
    // are both 0.
    EXPECT_FALSE(CheckHidUsage(m.system, u"\\\\?\\hid#nothing", 0x8C, 0));
    EXPECT_TRUE(CheckHidUsage(m.system, u"\\\\?\\hid#nothing", 0, 0));
}

TEST(HidEnumerationTest, WalksTheDeviceTree) {
    Machine m;
    // Characters 4 to 6 of the frame's path are replaced with "HID", so the parent lookup is
    // expected to find the interface whatever the case of those characters.
    EXPECT_EQ(GetParentDevNode(m.system, PathOf(0x7EB4, 0x8E73, "frame").substr(0, 4) + u"HID" + PathOf(0x7EB4, 0x8E73, "frame").substr(7)), m.first);
    EXPECT_EQ(GetParentDevNode(m.system, u"\\\\?\\hid#absent"), 0u);
    DeviceListEntry entry;
    // The class is given in upper case while the interface was added in lower case, so class names
    // are compared without regard to case; the search goes from first to its sibling second.
    ASSERT_TRUE(FindSiblingInterface(m.system, u"{07243A85-E5A0-4CEC-8A32-EB3A1B30ADD8}", entry, m.first));
    EXPECT_EQ(entry.path, u"\\\\?\\usb#bulk");
    // From second the search fails, because the only interface of that class sits under second
    // itself.
    EXPECT_FALSE(FindSiblingInterface(m.system, u"{07243a85-e5a0-4cec-8a32-eb3a1b30add8}", entry, m.second));
    EXPECT_EQ(GetSiblingDevNodeProblem(m.system, m.first), 0u);
    // Problem 28 set on second shows through first, its sibling; second, the last child added
    // under usb, has no sibling after it and gets kNoSuchDevNode.
    m.system.SetNodeProblem(m.second, 28u);
    EXPECT_EQ(GetSiblingDevNodeProblem(m.system, m.first), 28u);
    EXPECT_EQ(GetSiblingDevNodeProblem(m.system, m.second), kNoSuchDevNode);
}

// A shared object another process published, removed when the test ends.
class Published {
public:
    // Creates the object under the name AddPublishedDevice reads, with O_TRUNC dropping anything
    // an earlier run left there, and writes the text padded with zero bytes to 300 bytes.
    Published(std::uint16_t vid, std::uint16_t pid, const std::string& text) {
        std::snprintf(name_, sizeof(name_), "/USBFileMapvid_%04xpid_%04x", vid, pid);
        const int fd = shm_open(name_, O_CREAT | O_RDWR | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        std::string bytes = text;
        bytes.resize(300, '\0');
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
    // Unlinks the name so the next test or run starts without a published device.
    ~Published() { shm_unlink(name_); }

private:
    char name_[64];
};

TEST(HidEnumerationTest, PublishedDeviceComesFirstOnlyWhenItNamesAKnownDevice) {
    Machine m;
    // Ids unlikely to be used by anything else on the machine.
    const std::uint16_t vid = 0x7EB4;
    // Keeps the product id between 0x4000 and 0x7FFF and ties it to this process, so runs in
    // parallel use different shared-memory names.
    const std::uint16_t pid = static_cast<std::uint16_t>(0x4000 | (getpid() & 0x3FFF));
    m.Add(0, vid, pid, "published", 0x8C, 0xC1, u"Other frame");
    m.Add(0, vid, pid, "second", 0x8C, 0xC1, u"Other frame");
    const std::string path = WideStringToString(PathOf(vid, pid, "second"));
    {
        Published published(vid, pid, path);
        std::vector<DeviceListEntry> list;
        // Three entries: the published one, listed first with the fixed description and the path
        // of "second", then both interfaces with these ids.
        ASSERT_EQ(EnumerateHidDevices(m.system, vid, pid, list, 0x8C, 0xC1), 3u);
        EXPECT_EQ(list[0].description, u"USB File Map");
        EXPECT_EQ(list[0].path, PathOf(vid, pid, "second"));
    }
    // Neither the path of a device with other ids nor a text that names no interface is added,
    // which leaves only the two interfaces.
    for (const std::string& text : {WideStringToString(PathOf(0x046D, 0xC52B, "mouse")), std::string("/etc/passwd")}) {
        Published published(vid, pid, text);
        std::vector<DeviceListEntry> list;
        EXPECT_EQ(EnumerateHidDevices(m.system, vid, pid, list, 0, 0), 2u) << text;
        EXPECT_NE(list[0].description, u"USB File Map");
    }
}

}  // namespace
}  // namespace KX_MT_Service

namespace KX_MT_Service {
namespace {

// A null device fails, and so do an empty string 4 and an empty string 3.
TEST(HidStringsTest, FirmwareVersionAndHardwareRevisionNeedWholeStrings) {
    testing_device::FakeFrame frame(0x0410);
    auto& device = frame.device;
    device->SetIndexedString(4, u"");
    device->SetIndexedString(3, u"");
    int error = 0;
    const std::unique_ptr<platform::HidDevice> handle = frame.system.Open(testing_device::FramePath(), error);
    ASSERT_TRUE(handle);
    std::u16string raw;
    std::uint32_t packed = 0;
    std::uint16_t revision = 0;
    EXPECT_FALSE(GetHidFirmwareVersion(nullptr, raw, packed));
    EXPECT_FALSE(GetHidFirmwareVersion(handle.get(), raw, packed));
    EXPECT_FALSE(GetHidHardwareRevision(handle.get(), revision));

    struct Case {
        std::u16string text;
        bool ok;
        std::uint32_t packed;
    };
    // Worked packing: "04.10.1F" gives 0x04 << 24 | 0x10 << 16 | 0x001F = 0x0410001F; lower-case
    // hex is accepted, and a string missing the build or a separator fails.
    const Case cases[] = {
        {u"04.10.1F", true, 0x0410001F}, {u"16.01.0", true, 0x16010000}, {u"04.10.", false, 0},
        {u"04.1", false, 0},             {u"ab.cd.12ff", true, 0xABCD12FF},
    };
    for (const Case& c : cases) {
        device->SetIndexedString(4, c.text);
        packed = 0;
        EXPECT_EQ(GetHidFirmwareVersion(handle.get(), raw, packed), c.ok) << WideStringToString(c.text);
        if (c.ok) {
            EXPECT_EQ(packed, c.packed) << WideStringToString(c.text);
            EXPECT_EQ(raw, c.text);
        }
    }
    // Twelve serial characters alone are too short; adding the zero end and one more unit puts
    // 0x0221 at index 13, which is read as the revision.
    device->SetIndexedString(3, u"KX0000000042");
    EXPECT_FALSE(GetHidHardwareRevision(handle.get(), revision));
    device->SetIndexedString(3, std::u16string(u"KX0000000042") + u'\0' + char16_t{0x0221});
    ASSERT_TRUE(GetHidHardwareRevision(handle.get(), revision));
    EXPECT_EQ(revision, 0x0221);
}

}  // namespace
}  // namespace KX_MT_Service
