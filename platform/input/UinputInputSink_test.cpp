#include "platform/input/UinputInputSink.h"

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/input/ScanCodeTable.h"
#include "platform/input/VirtualKeyTable.h"

namespace platform {
namespace {

// Said when input first has nowhere to go, not before, and once.
TEST(UinputInputSinkTest, WithoutAWritableNodeTheFirstInputDroppedSaysWhy) {
    std::vector<std::string> said;
    auto sink = MakeInputSink("/nonexistent/uinput", [&](const std::string& line) { said.push_back(line); });
    ASSERT_NE(sink, nullptr);
    EXPECT_NE(dynamic_cast<DroppingInputSink*>(sink.get()), nullptr);
    EXPECT_TRUE(said.empty());
    sink->SendInput(MakeMouseRecord(1, 1, 0, kMouseMove));
    sink->SendInput(MakeKeyRecord(0x41, 0x1E, 0));
    EXPECT_EQ(said, std::vector<std::string>{"/nonexistent/uinput is not writable; synthetic input is dropped"});
}

TEST(UinputInputSinkTest, DevicesAnnounceEveryEventTheEncoderWrites) {
    const auto specs = UinputInputSink::DeviceSpecs();
    const auto& keyboard = specs[static_cast<std::size_t>(UinputTarget::Keyboard)];
    for (std::uint16_t vk = 0; vk < 256; ++vk) {
        const std::uint16_t key = LinuxKeyOfVirtualKey(vk);
        if (key != 0) {
            EXPECT_NE(std::find(keyboard.keys.begin(), keyboard.keys.end(), key), keyboard.keys.end()) << vk;
        }
    }
    for (bool extended : {false, true}) {
        for (std::uint16_t scan = 0; scan < 0x80; ++scan) {
            const std::uint16_t key = LinuxKeyOfScanCode(scan, extended);
            if (key != 0) {
                EXPECT_NE(std::find(keyboard.keys.begin(), keyboard.keys.end(), key), keyboard.keys.end())
                    << "scan " << scan << (extended ? " extended" : "");
            }
        }
    }
    const auto& absolute = specs[static_cast<std::size_t>(UinputTarget::AbsolutePointer)];
    EXPECT_EQ(absolute.absoluteAxes, (std::vector<std::uint16_t>{ABS_X, ABS_Y}));
    EXPECT_EQ(absolute.absoluteMax, 65535);
    const auto& relative = specs[static_cast<std::size_t>(UinputTarget::RelativePointer)];
    EXPECT_NE(std::find(relative.relativeAxes.begin(), relative.relativeAxes.end(), REL_WHEEL_HI_RES),
              relative.relativeAxes.end());
}

// The read ends of three pipes that stand in for the device descriptors.
struct PipeDevices {
    std::array<int, 3> readEnds{};
    std::array<std::unique_ptr<UinputDevice>, 3> devices;

    PipeDevices() {
        for (std::size_t i = 0; i < 3; ++i) {
            int fds[2];
            EXPECT_EQ(::pipe(fds), 0);
            readEnds[i] = fds[0];
            devices[i] = std::make_unique<UinputDevice>(fds[1]);
        }
    }
    ~PipeDevices() {
        for (int fd : readEnds) {
            ::close(fd);
        }
    }
    // Everything written to one device so far, as (type, code, value).
    std::vector<std::array<int, 3>> Written(UinputTarget target) const {
        std::vector<std::array<int, 3>> events;
        const int fd = readEnds[static_cast<std::size_t>(target)];
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        input_event event{};
        while (::read(fd, &event, sizeof event) == static_cast<ssize_t>(sizeof event)) {
            events.push_back({event.type, event.code, event.value});
        }
        return events;
    }
};

TEST(UinputInputSinkTest, EachDeviceGetsItsOwnEventsEndedByAReport) {
    PipeDevices pipes;
    UinputInputSink sink(std::move(pipes.devices));
    sink.SendInput(MakeMouseRecord(5, -3, 0, kMouseMove | kMouseLeftDown));
    sink.SendInput(MakeKeyRecord(0x41, 0x1E, 0));
    sink.SendInput(MakeKeyRecord(0x41, 0x1E, 0));
    sink.SendInput(MakeMouseRecord(100, 200, 0, kMouseMove | kMouseAbsolute));
    using Events = std::vector<std::array<int, 3>>;
    EXPECT_EQ(pipes.Written(UinputTarget::RelativePointer),
              (Events{{EV_REL, REL_X, 5}, {EV_REL, REL_Y, -3}, {EV_SYN, SYN_REPORT, 0}}));
    EXPECT_EQ(pipes.Written(UinputTarget::AbsolutePointer),
              (Events{{EV_KEY, BTN_LEFT, 1}, {EV_SYN, SYN_REPORT, 0}, {EV_ABS, ABS_X, 100}, {EV_ABS, ABS_Y, 200},
                      {EV_SYN, SYN_REPORT, 0}}));
    EXPECT_EQ(pipes.Written(UinputTarget::Keyboard),
              (Events{{EV_KEY, KEY_A, 1}, {EV_SYN, SYN_REPORT, 0}, {EV_KEY, KEY_A, 2}, {EV_SYN, SYN_REPORT, 0}}));
}

TEST(UinputInputSinkTest, RealNodeAcceptsTheDevicesAndTheirEvents) {
    if (::access("/dev/uinput", W_OK) != 0) {
        GTEST_SKIP() << "/dev/uinput is not writable here";
    }
    std::string error;
    auto sink = UinputInputSink::Create("/dev/uinput", error);
    ASSERT_NE(sink, nullptr) << error;
    sink->SendInput(MakeMouseRecord(0, 0, 0, kMouseMove));
    sink->SendInput(MakeKeyRecord(0x10, 0x2A, kKeyUp));
}

TEST(VirtualKeyTableTest, KeysAndScanCodesOfTheConfigurationsVirtualKeys) {
    struct Case {
        std::uint16_t vk;
        std::uint16_t key;
        std::uint16_t scan;
    };
    const Case cases[] = {{0x0D, KEY_ENTER, 0x1C}, {0x41, KEY_A, 0x1E}, {0x5A, KEY_Z, 0x2C},
                          {0x30, KEY_0, 0x0B},     {0x70, KEY_F1, 0x3B}, {0x87, KEY_F24, 0x76},
                          {0x60, KEY_KP0, 0x52},   {0x5B, KEY_LEFTMETA, 0x5B}, {0x12, KEY_LEFTALT, 0x38},
                          {0x2E, KEY_DELETE, 0x53}, {0x03, KEY_CANCEL, 0x46}, {0x92, KEY_KPEQUAL, 0},
                          {0x00, 0, 0},        {0x01, 0, 0},        {0x1E, 0, 0},  {0xDF, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(LinuxKeyOfVirtualKey(c.vk), c.key) << c.vk;
        EXPECT_EQ(ScanCodeOfVirtualKey(c.vk), c.scan) << c.vk;
    }
    EXPECT_EQ(LinuxKeyOfVirtualKey(0x1234), 0);
}

}  // namespace
}  // namespace platform
