/*
 * Tests the writer against local channel pairs, reading each message back after Stop. Messages
 * arrive in order and whole, including an embedded NUL. One without a target is dropped, and an
 * oversized length is cut to kCapacity. A send to a channel whose reader has closed is logged, and
 * the next message still reaches its own channel.
 */
#include "commonlib/thread/PipeMessageWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/channel/LocalChannel.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

// Copies the text into the buffer and takes its size as the length unless a non-negative length is
// given; the text must fit in kCapacity, as the copy is not bounded.
PipeMessage MakeMessage(std::shared_ptr<platform::LocalChannel> target, const std::string& text,
                        std::int32_t length = -1) {
    PipeMessage message;
    message.target = std::move(target);
    std::memcpy(message.data.data(), text.data(), text.size());
    message.length = length < 0 ? static_cast<std::int32_t>(text.size()) : length;
    return message;
}

std::string ReadOne(platform::LocalChannel& channel) {
    char buffer[8192];
    // Waits with a timeout of 2000 for one message; any other status fails the test, but the bytes
    // read are still returned.
    const platform::ReadResult result = channel.Read(buffer, sizeof buffer, 2000);
    EXPECT_EQ(result.status, platform::ReadStatus::Message);
    return std::string(buffer, result.length);
}

TEST(PipeMessageWriterTest, WritesEachMessageWholeAndInOrder) {
    platform::LocalChannelPair pair = platform::MakeLocalChannelPair();
    std::shared_ptr<platform::LocalChannel> target = std::move(pair.first);
    PipeMessageWriter writer;
    ASSERT_EQ(writer.Start(), 0);
    writer.Push(MakeMessage(target, std::string("GetVersion\0", 11)));
    writer.Push(MakeMessage(target, "quit"));
    writer.Push(MakeMessage(nullptr, "nowhere"));           // no target: skipped silently
    writer.Push(MakeMessage(target, "oversize", 1 << 20));  // length past the buffer is bounded
    // Stop comes before any read, so the reads below see what the writer sent to each channel.
    writer.Stop();
    EXPECT_EQ(ReadOne(*pair.second), std::string("GetVersion\0", 11));
    EXPECT_EQ(ReadOne(*pair.second), "quit");
    // The buffer is zero-initialised, so the 4096 bytes are the text followed by zeros.
    EXPECT_EQ(ReadOne(*pair.second).size(), PipeMessage::kCapacity);
}

TEST(PipeMessageWriterTest, FailedWriteIsLoggedAndTheNextMessageStillGoes) {
    testing_support::TempDir dir;
    // The log goes to a temporary folder, so the test can read back what handle logged, under
    // log/writer.log.
    GetErrorLog().SetBaseFolder(dir.str());
    GetErrorLog().StartLog("writer.log");

    platform::LocalChannelPair broken = platform::MakeLocalChannelPair();
    broken.second->Close();  // the reader went away
    std::shared_ptr<platform::LocalChannel> dead = std::move(broken.first);
    platform::LocalChannelPair good = platform::MakeLocalChannelPair();
    std::shared_ptr<platform::LocalChannel> live = std::move(good.first);

    PipeMessageWriter writer;
    ASSERT_EQ(writer.Start(), 0);
    // The send on the channel whose reader is closed fails, and handle logs it before the next
    // message is taken.
    writer.Push(MakeMessage(dead, "lost"));
    writer.Push(MakeMessage(live, "delivered"));
    writer.Stop();
    GetErrorLog().StopLog();

    EXPECT_EQ(ReadOne(*good.second), "delivered");
    const std::string log = dir.ReadFile("log/writer.log");
    // LogError writes an error line whose fields are split by these separators, followed by
    // handle's text.
    EXPECT_NE(log.find("]:[ERROR]:["), std::string::npos) << log;
    EXPECT_NE(log.find("]:write pipe fail:"), std::string::npos) << log;
}

}  // namespace
}  // namespace KX_MT_Service
