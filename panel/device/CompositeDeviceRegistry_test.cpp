/*
 * Tests the composite registry against a fake HID system: a fixture adds frames whose HID strings
 * carry a serial, builds a registry over an XML group configuration, and collects every control
 * message it sends and every log line. The checks cover the calibration targets of a cell or a
 * region, how blocks and grid positions come from the configuration, when OpenComposite and
 * CloseComposite go out, how membership narrows to the open group and widens again after its last
 * close, the byte layout of a close, and the matrix that SetSingleScreenCfg carries.
 */
#include "panel/device/CompositeDeviceRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commonlib/device/CUsbHid.h"
#include "commonlib/text/StringHelpers.h"
#include "panel/commands/ControlCommands.h"
#include "platform/hid/DevicePath.h"
#include "platform/hid/FakeHidSystem.h"

namespace KX_MT_Service {
namespace {

// Group 7 is a 2 x 3 wall: a 2 x 2 block on monitor 0 (A1..A4), B1 alone on
// monitor 1 with a region of it, C1 with no monitor. Group 9 holds D1.
constexpr const char* kConfig = R"(<root>
    <composite_screen group_id="7" total_row="2" total_col="3">
        <physical_screen serial_number="A1" row_in_matrix="0" col_in_matrix="0" monitor_number="1" />
        <physical_screen serial_number="A2" row_in_matrix="0" col_in_matrix="1" monitor_number="1" />
        <physical_screen serial_number="A3" row_in_matrix="1" col_in_matrix="0" monitor_number="1"
            virtual_digitizer_id="3" />
        <physical_screen serial_number="A4" row_in_matrix="1" col_in_matrix="1" monitor_number="1" />
        <physical_screen serial_number="B1" row_in_matrix="0" col_in_matrix="2" monitor_number="2"
            left_in_monitor="0.5" right_in_monitor="1.0" top_in_monitor="0.0" bottom_in_monitor="0.5" />
        <physical_screen serial_number="C1" row_in_matrix="1" col_in_matrix="2" />
    </composite_screen>
    <composite_screen group_id="9" total_row="1" total_col="1">
        <physical_screen serial_number="D1" row_in_matrix="0" col_in_matrix="0" />
    </composite_screen>
</root>)";

// A text that fails to parse is reported through EXPECT_EQ but still goes to the loader, so a
// broken configuration shows as a failure and leaves the set as the loader fills it.
CompositeScreenConfigSet LoadConfig(const char* text) {
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.Parse(text), tinyxml2::XML_SUCCESS);
    CompositeScreenConfigSet set;
    LoadCompositeScreenConfigs(document, set);
    return set;
}

// Each index gives a distinct instance part ("3&0&0", "3&1&0", ...), so every frame a test adds
// has its own path, and the frame vendor and product ids make it look like a touch frame.
std::u16string FramePathOf(int index) {
    platform::DevicePathParts parts;
    parts.bus = u"hid";
    parts.vendorId = kFrameVendorId;
    parts.productId = kFrameProductId;
    parts.interfaceNumber = 0;
    parts.instance = u"3&" + StringToWideString(std::to_string(index)) + u"&0";
    parts.interfaceClass = platform::kHidInterfaceClass;
    return platform::BuildDevicePath(parts);
}

class RegistryTest : public ::testing::Test {
protected:
    // A frame whose HID string 3 holds `serial` (12 characters, its end, the revision).
    std::u16string AddFrame(const std::u16string& serial) {
        // The path comes from the number of frames so far, so the first frame added has index 0,
        // the second index 1.
        platform::HidDeviceInfo info;
        info.path = FramePathOf(static_cast<int>(frames_.size()));
        info.attributes = {kFrameVendorId, kFrameProductId, 0x0203};
        // The frame usage page and usage are what mark the device as a frame; the version 0x0203
        // is what FindMemberInfo later reports as `version`.
        info.caps = {kFrameUsagePage, kFrameUsage, 64, 64, 0};
        auto device = std::make_shared<platform::FakeHidDevice>(info);
        // The NUL ends the serial, so the registry reads "A1" and not the code unit after it;
        // string 15 gives the first code unit 0x4321 that becomes `versionCode`.
        device->SetIndexedString(3, serial + std::u16string(1, u'\0') + u"\x0101");
        device->SetIndexedString(15, u"\x4321");
        hid_.AddHidDevice(node_, device);
        frames_.push_back(device);
        return info.path;
    }

    std::unique_ptr<CompositeDeviceRegistry> Make(const char* config = kConfig) {
        // The log sink prefixes error lines with "[ERROR]:", so one vector holds both kinds in the
        // order they came.
        CompositeDeviceRegistry::Links links{
            hid_,
            [this](std::span<const std::uint8_t> message) { sent_.emplace_back(message.begin(), message.end()); },
            [this](const std::string& line) { log_.push_back(line); },
            [this](const std::string& line) { log_.push_back("[ERROR]:" + line); }};
        return std::make_unique<CompositeDeviceRegistry>(links, LoadConfig(config));
    }

    // Returns the messages sent so far and empties the list, so each check sees only what the
    // steps since the last call sent.
    std::vector<ControlMessage> TakeSent() { return std::exchange(sent_, {}); }

    platform::FakeHidSystem hid_;
    // All fake frames hang from this one hub node.
    platform::DeviceNodeId node_ = hid_.AddNode(0, {u"USB hub", u"usb\\root"});
    std::vector<std::shared_ptr<platform::FakeHidDevice>> frames_;
    std::vector<ControlMessage> sent_;
    std::vector<std::string> log_;
};

// Coordinates run over 0..32768: a quarter of a half is 8192 and three quarters of a half is
// 24576, so targets land at 4096 and 12288 into a 16384-wide cell.
TEST(MemberTargets, ComeFromTheRegionOrElseTheCellOfTheBlock) {
    struct Case {
        const char* name;
        std::array<double, 4> region;  // left, right, top, bottom
        MemberBlock block;
        CalibrationPoints expected;
    };
    // Cell 1,0 of 2 x 2: x runs 0..16384 (targets 4096, 12288) and y runs 16384..32768 (targets
    // 20480, 28672). The region case ignores the same block: x 0.5..1.0 gives 20480, 28672 and y
    // 0..0.5 gives 4096, 12288. In 1 x 3, the x targets sit near a quarter and three quarters into
    // the last third, 5461 apart, half a column.
    const Case cases[] = {
        {"cell 1,0 of a 2 x 2 block", {0, 0, 0, 0}, {0, 2, 2, 1, 0},
         {4096, 20480, 12288, 20480, 4096, 28672, 12288, 28672}},
        {"right upper quarter", {0.5, 1.0, 0.0, 0.5}, {0, 2, 2, 1, 0},
         {20480, 4096, 28672, 4096, 20480, 12288, 28672, 12288}},
        {"one cell", {0, 0, 0, 0}, {}, {8192, 8192, 24576, 8192, 8192, 24576, 24576, 24576}},
        {"cell 0,2 of 1 x 3", {0, 0, 0, 0}, {1, 1, 3, 0, 2},
         {24574, 8192, 30035, 8192, 24574, 24576, 30035, 24576}},
    };
    for (const Case& c : cases) {
        PhysicalScreenCalibration calibration;
        calibration.leftInMonitor = c.region[0];
        calibration.rightInMonitor = c.region[1];
        calibration.topInMonitor = c.region[2];
        calibration.bottomInMonitor = c.region[3];
        // The region is all zeros in the block cases, which is what makes MemberTargets fall back
        // to the cell.
        EXPECT_EQ(MemberTargets(calibration, c.block), c.expected) << c.name;
    }
}

TEST_F(RegistryTest, MemberCellsFormBlocksPerMonitor) {
    const auto registry = Make();
    struct Case {
        std::u16string serial;
        MemberBlock block;  // as GetMemberBlock gives it
        std::pair<std::int32_t, std::int32_t> position;
    };
    // Configured monitor_number 1 comes out as block monitor 0 and 2 as 1. A3 and A4 share monitor
    // 0, so their block is 2 x 2; B1 sits in grid column 2 but, alone on its monitor, is cell 0,0
    // of a 1 x 1 block. "a4" checks that serials match in any case.
    const Case cases[] = {
        {u"A3", {0, 2, 2, 1, 0}, {1, 0}},
        {u"a4", {0, 2, 2, 1, 1}, {1, 1}},
        {u"B1", {1, 1, 1, 0, 0}, {0, 2}},
        {u"C1", {}, {1, 2}},  // no monitor: the one-cell default
        {u"D1", {}, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(registry->GetMemberBlock(c.serial), c.block) << WideStringToString(c.serial);
        EXPECT_EQ(registry->GetMemberPosition(c.serial), c.position) << WideStringToString(c.serial);
    }
    EXPECT_EQ(registry->GetMemberRegion(u"B1"), (std::array<double, 4>{0.5, 1.0, 0.0, 0.5}));
    // An unknown serial gives no cell and no position, the MemberBlock defaults for its block, and
    // a log line naming it.
    EXPECT_FALSE(registry->FindMemberCell(u"ZZ"));
    EXPECT_FALSE(registry->GetMemberPosition(u"ZZ"));
    EXPECT_EQ(registry->GetMemberBlock(u"ZZ"), MemberBlock{});
    EXPECT_EQ(log_.back(), " the serialNumber:[ZZ] is not composite_screen\n");
}

TEST_F(RegistryTest, OpenMemberSendsOpenCompositeOnlyForMembersNotYetOpen) {
    const std::u16string member = AddFrame(u"A1");
    const std::u16string stranger = AddFrame(u"XY0000000001");
    const auto registry = Make();

    // A frame whose serial is in no group is neither opened as a member nor remembered.
    EXPECT_FALSE(registry->OpenMember(stranger, 1));
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_FALSE(registry->FindMemberInfo(u"XY0000000001"));

    ASSERT_TRUE(registry->OpenMember(member, 1));
    // OpenComposite carries the device path, the serial read from the frame and the caller's
    // reason.
    EXPECT_EQ(TakeSent(), std::vector<ControlMessage>{EncodeOpenComposite(member, u"A1", 1)});
    const CompositeMemberInfo expected{member, u"A1", kFrameVendorId, kFrameProductId, 0x0203, 0x4321};
    EXPECT_EQ(registry->FindMemberInfo(u"a1"), expected);
    EXPECT_EQ(registry->FindPathBySerial(u"A1"), member);
    // Sending OpenComposite alone does not make the member open; only the service's answer,
    // OnMemberOpened, does.
    EXPECT_FALSE(registry->HasOpenMembers());

    registry->OnMemberOpened(u"A1");
    // Open paths are kept upper-case, so the check passes the upper-cased path.
    EXPECT_TRUE(registry->IsPathOpen(ToUpperAscii(member)));
    EXPECT_EQ(registry->FindSerialByPath(member), u"A1");
    const std::size_t opens = hid_.OpenCount();
    // A second open of an open member still reports success, but sends nothing and opens no HID
    // handle.
    EXPECT_TRUE(registry->OpenMember(member, 1));
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(hid_.OpenCount(), opens);
    // The registry leaves no handle open on any frame after reading its strings.
    for (const auto& frame : frames_) EXPECT_EQ(frame->OpenHandleCount(), 0u);
}

TEST_F(RegistryTest, OpenMembersWithoutGroupsOpensNoDevice) {
    const std::u16string path = AddFrame(u"A1");
    // With no group configured, the frame is not even opened to read its serial.
    const auto registry = Make("<root/>");
    EXPECT_FALSE(registry->OpenMembers({path}, 1));
    EXPECT_EQ(hid_.OpenCount(), 0u);
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_FALSE(registry->IsCompositeMember(u"A1"));
}

TEST_F(RegistryTest, OpenMembersReportsWhetherAnyListedFrameIsAMember) {
    const std::u16string single = AddFrame(u"XY0000000001");
    const std::u16string member = AddFrame(u"B1");
    const auto registry = Make();
    // The result is true only when at least one listed frame is a member; only that member gets an
    // OpenComposite.
    EXPECT_FALSE(registry->OpenMembers({single}, 0));
    EXPECT_TRUE(registry->OpenMembers({single, member}, 0));
    EXPECT_EQ(TakeSent(), std::vector<ControlMessage>{EncodeOpenComposite(member, u"B1", 0)});
}

TEST_F(RegistryTest, MembershipNarrowsToTheOpenGroup) {
    const std::u16string a1 = AddFrame(u"A1");
    const auto registry = Make();
    // Before any member is open, a serial of any group counts, in any case; the empty serial never
    // does.
    EXPECT_TRUE(registry->IsCompositeMember(u"d1"));
    EXPECT_TRUE(registry->IsCompositeMember(u"A2"));
    EXPECT_FALSE(registry->IsCompositeMember(u""));
    EXPECT_FALSE(registry->GetOpenCompositeSize());

    registry->OpenMember(a1, 1);
    registry->OnMemberOpened(u"A1");
    // Once A1 of group 7 is open, only group 7 counts: D1 of group 9 drops out, and the open size
    // is group 7's total_row and total_col.
    EXPECT_TRUE(registry->IsCompositeMember(u"A2"));
    EXPECT_FALSE(registry->IsCompositeMember(u"D1"));
    EXPECT_EQ(registry->GetOpenCompositeSize(), (std::pair<std::int32_t, std::int32_t>{2, 3}));
}

TEST_F(RegistryTest, CloseCompositeOfATwelveCharacterSerialIs45Bytes) {
    const auto registry = Make(R"(<root><composite_screen group_id="1" total_row="1" total_col="1">
        <physical_screen serial_number="ABCDEF123456" row_in_matrix="0" col_in_matrix="0" />
    </composite_screen></root>)");
    registry->SendCloseComposite(u"ABCDEF123456", 1);
    registry->SendCloseComposite(u"NOTAMEMBER00", 1);
    const auto sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // 45 bytes = the 15-byte name with its NUL, 12 serial characters as 24 bytes of little-endian
    // UTF-16, a 2-byte NUL, and the 4-byte little-endian reason.
    ASSERT_EQ(sent[0].size(), 45u);
    EXPECT_EQ(std::string(sent[0].begin(), sent[0].begin() + 15), std::string("CloseComposite\0", 15));
    EXPECT_EQ(sent[0][15], 'A');
    // 'A' followed by 0 is the first UTF-16 unit of the serial, low byte first.
    EXPECT_EQ(sent[0][16], 0);
    // The last six bytes are the serial's two-byte terminator and reason 1 as a little-endian
    // 32-bit value.
    EXPECT_EQ(std::vector<std::uint8_t>(sent[0].end() - 6, sent[0].end()),
              (std::vector<std::uint8_t>{0, 0, 1, 0, 0, 0}));
}

// A close of all members takes their infos out before the service answers;
// the answers still end the open state, so the members open again.
TEST_F(RegistryTest, CloseAllThenRepliesThenReopen) {
    const std::u16string a1 = AddFrame(u"A1");
    const std::u16string a2 = AddFrame(u"A2");
    const auto registry = Make();
    ASSERT_TRUE(registry->OpenMembers({a1, a2}, 1));
    registry->OnMemberOpened(u"A1");
    registry->OnMemberOpened(u"A2");
    TakeSent();

    registry->CloseAllMembers(5);
    // One CloseComposite per open member, each with the given reason.
    EXPECT_EQ(TakeSent(), (std::vector<ControlMessage>{EncodeCloseComposite(u"A1", 5), EncodeCloseComposite(u"A2", 5)}));
    // Sending the closes does not end the open state; each member stays open until its
    // OnMemberClosed arrives.
    EXPECT_TRUE(registry->HasOpenMembers());
    registry->OnMemberClosed(u"A1");
    EXPECT_TRUE(registry->HasOpenMembers());
    EXPECT_EQ(registry->GetOpenCompositeSize(), (std::pair<std::int32_t, std::int32_t>{2, 3}));
    // Closing the last member ("a2", any case) clears the open composite, so its size is gone and
    // membership widens back to every group.
    registry->OnMemberClosed(u"a2");
    EXPECT_FALSE(registry->HasOpenMembers());
    EXPECT_FALSE(registry->IsPathOpen(a1));
    EXPECT_FALSE(registry->GetOpenCompositeSize());
    EXPECT_TRUE(registry->IsCompositeMember(u"D1"));

    ASSERT_TRUE(registry->OpenMembers({a1, a2}, 1));
    EXPECT_EQ(TakeSent(),
              (std::vector<ControlMessage>{EncodeOpenComposite(a1, u"A1", 1), EncodeOpenComposite(a2, u"A2", 1)}));
}

TEST_F(RegistryTest, TheEndOfTheServiceClosesEveryMember) {
    const std::u16string a1 = AddFrame(u"A1");
    const auto registry = Make();
    registry->OpenMember(a1, 1);
    registry->OnMemberOpened(u"A1");
    registry->ForgetOpenMembers();
    EXPECT_FALSE(registry->HasOpenMembers());
    EXPECT_FALSE(registry->FindMemberInfo(u"A1"));
    TakeSent();
    EXPECT_TRUE(registry->OpenMember(a1, 1));
    EXPECT_EQ(TakeSent().size(), 1u);
}

TEST_F(RegistryTest, UnplugClosesOnlyAnOpenMemberWithReasonOne) {
    const std::u16string a1 = AddFrame(u"A1");
    const std::u16string a2 = AddFrame(u"A2");
    const auto registry = Make();
    registry->OpenMembers({a1, a2}, 0);
    registry->OnMemberOpened(u"A1");
    TakeSent();
    // A2 was asked to open but never answered, so an unplug of its path sends nothing; only the
    // open A1 gets a close, with reason 1.
    registry->CloseMemberByPath(ToUpperAscii(a2));
    EXPECT_TRUE(TakeSent().empty());
    registry->CloseMemberByPath(ToUpperAscii(a1));
    EXPECT_EQ(TakeSent(), std::vector<ControlMessage>{EncodeCloseComposite(u"A1", 1)});
}

TEST_F(RegistryTest, SingleScreenConfigCarriesTheGivenOrTheDefaultMatrix) {
    const auto registry = Make();
    Matrix4 given{};
    for (int i = 0; i < 16; ++i) given[i] = i * 0.5;
    ASSERT_TRUE(registry->SendSingleScreenConfig(u"A3", given));
    // A3's record goes out with virtual_digitizer_id 3 from its configuration and the given matrix
    // as it stands.
    ScreenCalibrationRecord record{1, 0, given, {0, 0, 0, 0}};
    EXPECT_EQ(TakeSent(), std::vector<ControlMessage>{EncodeSetSingleScreenCfg(u"A3", record, 3)});

    // Monitor 0 counts as a configured monitor: A3's default matrix takes the
    // default targets onto its cell of the 2 x 2 block, as its targets are.
    ASSERT_TRUE(registry->SendSingleScreenConfig(u"A3", std::nullopt));
    // Without a matrix, the registry computes the one that maps the default targets onto A3's
    // targets, cell 1,0 of its 2 x 2 block.
    const auto matrix = ComputeCalibrationTransform(kDefaultCalibrationPoints,
                                                    {4096, 20480, 12288, 20480, 4096, 28672, 12288, 28672});
    ASSERT_TRUE(matrix);
    record.matrix = *matrix;
    EXPECT_EQ(TakeSent(), std::vector<ControlMessage>{EncodeSetSingleScreenCfg(u"A3", record, 3)});
    double x = 0, y = 0;
    // Traced: the point (8192, 8192) goes to A3's top-left target (4096, 20480).
    ASSERT_TRUE(ApplyMatrix(*matrix, 8192, 8192, x, y));
    EXPECT_NEAR(x, 4096, 1e-6);
    EXPECT_NEAR(y, 20480, 1e-6);

    // An unknown serial sends nothing, even when a matrix is given.
    EXPECT_FALSE(registry->SendSingleScreenConfig(u"ZZ", given));
    EXPECT_TRUE(TakeSent().empty());
}

TEST_F(RegistryTest, ADegenerateRegionSendsNoMatrix) {
    // left and right are both 0.5, so the region has no width and every target falls on one
    // vertical line, from which no matrix can be formed.
    const auto registry = Make(R"(<root><composite_screen group_id="1" total_row="1" total_col="1">
        <physical_screen serial_number="E1" row_in_matrix="0" col_in_matrix="0"
            left_in_monitor="0.5" right_in_monitor="0.5" top_in_monitor="0" bottom_in_monitor="1" />
    </composite_screen></root>)");
    EXPECT_FALSE(registry->SendSingleScreenConfig(u"E1", std::nullopt));
    EXPECT_TRUE(TakeSent().empty());
}

}  // namespace
}  // namespace KX_MT_Service
