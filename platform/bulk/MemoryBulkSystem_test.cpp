/*
 * Checks the in-memory bulk system: path matching and injected open errors, block reads cut to the
 * buffer, cancel and unplug ending reads, and the record of writes and resets, with failures after
 * a link is closed. Each test starts from a Fixture holding one device registered under kPath.
 */
#include "platform/bulk/MemoryBulkSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace platform {
namespace {

constexpr char16_t kPath[] = u"\\\\?\\usb#vid_7eb4&pid_8e73&mi_01#3&1.4&1#{07243a85-e5a0-4cec-8a32-eb3a1b30add8}";

// Registers the device under the plain path; the test and the system share it through the
// shared_ptr.
struct Fixture {
    MemoryBulkSystem system;
    std::shared_ptr<MemoryBulkDevice> device = std::make_shared<MemoryBulkDevice>();
    Fixture() { system.AddBulkDevice(kPath, device); }
};

TEST(MemoryBulkSystem, OpensByPathWithOrWithoutTheSuffixInAnyCase) {
    Fixture f;
    int error = -1;
    // Opening with the suffix appended, and then with another case, both match the plain path; the
    // failed opens below do not add to the count.
    EXPECT_NE(f.system.OpenBulk(std::u16string(kPath) + u"\\Korvex", error), nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_NE(f.system.OpenBulk(u"\\\\?\\USB#VID_7EB4&pid_8e73&mi_01#3&1.4&1#{07243A85-e5a0-4cec-8a32-eb3a1b30add8}",
                                error),
              nullptr);
    EXPECT_EQ(f.system.OpenBulk(u"\\\\?\\usb#other", error), nullptr);
    EXPECT_EQ(error, ENOENT);
    f.system.SetBulkOpenError(kPath, EACCES);
    EXPECT_EQ(f.system.OpenBulk(kPath, error), nullptr);
    EXPECT_EQ(error, EACCES);
    f.system.SetBulkOpenError(kPath, 0);
    EXPECT_NE(f.system.OpenBulk(kPath, error), nullptr);
    // Three successful opens: with the suffix, in another case, and after the error is cleared.
    EXPECT_EQ(f.system.BulkOpens(), 3);
}

TEST(MemoryBulkSystem, ReadsBlocksInOrderCutToTheBuffer) {
    Fixture f;
    int error = 0;
    auto link = f.system.OpenBulk(kPath, error);
    f.device->Push({1, 2, 3, 4});
    f.device->Push({5});
    std::uint8_t buffer[3] = {};
    // A time-out of 0 is enough because both blocks are already queued.
    IoResult r = link->Read(buffer, 0);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.length, 3u);
    EXPECT_EQ(buffer[2], 3);
    r = link->Read(buffer, 0);
    EXPECT_EQ(r.length, 1u);
    EXPECT_EQ(buffer[0], 5);
    // Both blocks are consumed, and the fourth byte of the first was dropped with it, so the queue
    // is empty.
    EXPECT_EQ(link->Read(buffer, 0).status, IoStatus::TimedOut);
}

TEST(MemoryBulkSystem, CancelEndsAWaitingReadAndUnplugEndsAllReads) {
    Fixture f;
    int error = 0;
    auto link = f.system.OpenBulk(kPath, error);
    std::uint8_t buffer[8];
    IoResult waited;
    std::thread reader([&] { waited = link->Read(buffer, -1); });
    // The cancel may land before the reader starts waiting; cancels are counted, so the read
    // returns Stopped either way.
    link->CancelRead();
    reader.join();
    EXPECT_EQ(waited.status, IoStatus::Stopped);
    f.device->Unplug();
    // Returns at once despite the unlimited wait, since being unplugged satisfies the wait
    // condition.
    EXPECT_EQ(link->Read(buffer, -1).status, IoStatus::Gone);
    EXPECT_FALSE(link->Reset());
}

TEST(MemoryBulkSystem, RecordsWritesAndResetsAndFailsAfterClose) {
    Fixture f;
    int error = 0;
    auto link = f.system.OpenBulk(kPath, error);
    const std::uint8_t command[] = {0x11, 0xBC};
    // The memory link ignores the time-out argument.
    EXPECT_TRUE(link->Write(command, 100).ok());
    EXPECT_TRUE(link->Reset());
    EXPECT_EQ(f.device->Writes(), (std::vector<std::vector<std::uint8_t>>{{0x11, 0xBC}}));
    EXPECT_EQ(f.device->Resets(), 1);
    link->Close();
    std::uint8_t buffer[4];
    // After Close the link holds no device, so its calls fail with EBADF instead of reaching the
    // device.
    EXPECT_EQ(link->Read(buffer, 0).error, EBADF);
    EXPECT_FALSE(link->Reset());
}

}  // namespace
}  // namespace platform
