/*
 * Tests HidrawDevice against a FIFO created in a temporary directory. The device under test opens
 * the FIFO as if it were a hidraw node. A second descriptor on the same FIFO plays the device: it
 * writes reports for reads and receives the output reports that are written. A FIFO rejects the
 * hidraw ioctls, so the feature calls and caps exercise the failure paths, while the read, cancel,
 * write and close paths run for real.
 */
#include "platform/hid/HidrawDevice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <vector>

#include "testing/TempDir.h"

namespace platform {
namespace {

using Report = std::vector<std::uint8_t>;

// A FIFO stands in for the hidraw node: it polls and reads like one, and
// refuses the hidraw ioctls.
class HidrawOverFifoTest : public ::testing::Test {
protected:
    void SetUp() override {
        node_ = temp_.str() + "hidraw";
        ASSERT_EQ(::mkfifo(node_.c_str(), 0600), 0);
        int error = -1;
        // A string reader with no USB context and no bus or address. The tests therefore expect
        // ENOTSUP for indexed strings, and EPIPE wherever the cached index is 0.
        device_ = HidrawDevice::Open(node_, {0x7EB4, 0x8E73, 0x0300}, UsbStringReader(nullptr, -1, -1, {}), error);
        ASSERT_NE(device_, nullptr);
        EXPECT_EQ(error, 0);
        // The peer end of the same FIFO: bytes written here become input reports, and output
        // reports are read back from it.
        peer_ = UniqueFd(::open(node_.c_str(), O_RDWR | O_NONBLOCK));
        ASSERT_TRUE(peer_.Valid());
    }

    void DeviceSends(const Report& report) {
        ASSERT_EQ(::write(peer_.Get(), report.data(), report.size()), static_cast<ssize_t>(report.size()));
    }

    IoResult Read(Report& out, int timeoutMs) {
        // Reads into 64 bytes, then trims to the reported length, so `out` holds exactly the
        // report.
        out.assign(64, 0);
        IoResult result = device_->ReadInputReport(out, timeoutMs);
        out.resize(result.length);
        return result;
    }

    testing_support::TempDir temp_;
    std::string node_;
    std::unique_ptr<HidDevice> device_;
    UniqueFd peer_;
};

TEST_F(HidrawOverFifoTest, ReadsWhatTheNodeDeliversAndTimesOut) {
    Report got;
    // With an empty FIFO, timeout 0 only checks readiness and a 5 ms timeout runs out; both give
    // TimedOut.
    EXPECT_EQ(Read(got, 0).status, IoStatus::TimedOut);
    EXPECT_EQ(Read(got, 5).status, IoStatus::TimedOut);
    DeviceSends({0x03, 1, 2, 3});
    ASSERT_TRUE(Read(got, -1).ok());
    EXPECT_EQ(got, (Report{0x03, 1, 2, 3}));
}

TEST_F(HidrawOverFifoTest, CancelEndsBlockedReadFromAnotherThread) {
    auto reader = std::async(std::launch::async, [&] {
        Report got;
        return Read(got, -1).status;
    });
    // After 20 ms the reader must still be blocked in poll().
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    device_->CancelRead();
    EXPECT_EQ(reader.get(), IoStatus::Stopped);
}

TEST_F(HidrawOverFifoTest, CancelBeforeReadStopsOnlyTheNextRead) {
    // Two cancels leave the eventfd counter at 2, but the first read drains it whole. Only that
    // read stops, and the queued report reaches the next read.
    DeviceSends({0x06, 9});
    device_->CancelRead();
    device_->CancelRead();
    Report got;
    EXPECT_EQ(Read(got, -1).status, IoStatus::Stopped);
    ASSERT_TRUE(Read(got, -1).ok());
    EXPECT_EQ(got, (Report{0x06, 9}));
}

TEST_F(HidrawOverFifoTest, WritesOutputReportsToTheNode) {
    const Report command{0x11, 0xBC, 1};
    const IoResult written = device_->WriteOutputReport(command, 2000);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written.length, 3u);
    Report got(8);
    ASSERT_EQ(::read(peer_.Get(), got.data(), got.size()), 3);
    got.resize(3);
    EXPECT_EQ(got, command);
    // An empty report is refused with EINVAL before any write.
    EXPECT_EQ(device_->WriteOutputReport({}, 0).error, EINVAL);
}

TEST_F(HidrawOverFifoTest, FeatureIoctlsFailOnOtherNodes) {
    const Report feature{0x10, 1};
    const IoResult set = device_->SetFeature(feature);
    EXPECT_EQ(set.status, IoStatus::Failed);
    EXPECT_EQ(set.error, ENOTTY);
    std::uint8_t buffer[8];
    EXPECT_EQ(device_->GetFeature(0x10, buffer).error, ENOTTY);
    EXPECT_EQ(device_->GetFeature(0x10, std::span<std::uint8_t>()).error, EINVAL);
    // No caps, because ReadCaps's ioctls failed at Open; the attributes still come from Open's
    // arguments.
    EXPECT_FALSE(device_->GetCaps().has_value());
    EXPECT_EQ(device_->GetAttributes()->versionNumber, 0x0300);
    EXPECT_EQ(device_->GetIndexedString(3).error, ENOTSUP);
    EXPECT_EQ(device_->GetSerialNumber().error, EPIPE);
}

TEST_F(HidrawOverFifoTest, ClosedDeviceRefusesEverything) {
    // Closing twice and cancelling after close must both simply return.
    device_->Close();
    device_->Close();
    device_->CancelRead();
    Report got;
    EXPECT_EQ(Read(got, -1).error, EBADF);
    EXPECT_EQ(device_->WriteOutputReport(Report{0x11}, 0).error, EBADF);
    EXPECT_EQ(device_->SetFeature(Report{0x10}).error, EBADF);
    EXPECT_EQ(device_->GetIndexedString(3).error, EBADF);
    EXPECT_FALSE(device_->GetAttributes().has_value());
}

TEST(HidrawDeviceTest, OpenOfMissingNodeGivesErrno) {
    int error = 0;
    EXPECT_EQ(HidrawDevice::Open("/nonexistent/hidraw9", {}, UsbStringReader(nullptr, -1, -1, {}), error), nullptr);
    EXPECT_EQ(error, ENOENT);
}

}  // namespace
}  // namespace platform
