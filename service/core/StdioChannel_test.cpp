/*
 * Tests the length-prefixed stream channel over a pair of crossed pipes: the fixture writes raw
 * bytes into the channel's input end and reads what the channel sends from the other end. Each
 * test drives one path of Send or Read, namely framing, split writes, truncation, end of stream,
 * timeout and interrupt, a gone or stalled reader, and an announced length over the control limit.
 * Each then checks the status, the lengths and IsOpen.
 */
#include "service/core/StdioChannel.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "service/core/testing/CrossedPipes.h"
#include "testing/LogCapture.h"

namespace KX_MT_Service {
namespace {

using platform::ReadStatus;

// The test writes raw bytes into the channel's input and reads what it sends.
class StdioChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pipes_.Open());
        // The 200 ms send timeout keeps the stalled-reader test short. The channel borrows the
        // pipe descriptors, and pipes_ is declared before channel_, so the pipes are destroyed
        // after the channel.
        channel_ = StdioChannel::Create(pipes_.serviceIn.Get(), pipes_.serviceOut.Get(), std::chrono::milliseconds(200));
        ASSERT_NE(channel_, nullptr);
    }

    void Feed(const std::vector<std::uint8_t>& bytes) {
        // The whole chunk must go through in one write call; a short write fails the test.
        ASSERT_EQ(::write(pipes_.peerOut.Get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    static std::vector<std::uint8_t> Frame(const std::string& text) {
        std::vector<std::uint8_t> bytes;
        const auto size = static_cast<std::uint32_t>(text.size());
        // The length goes lowest byte first, so "GetVersion" (10 bytes) starts with 10, 0, 0, 0.
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
        bytes.insert(bytes.end(), text.begin(), text.end());
        return bytes;
    }
    std::string ReadText(std::size_t capacity, ReadStatus expected) {
        std::vector<char> buffer(capacity);
        // The one-second limit keeps a missing message from hanging the test. Only result.length
        // bytes are kept, so a truncated read yields at most capacity characters.
        const platform::ReadResult result = channel_->Read(buffer.data(), buffer.size(), 1000);
        EXPECT_EQ(result.status, expected);
        return std::string(buffer.data(), result.length);
    }

    core_testing::CrossedPipes pipes_;
    std::unique_ptr<StdioChannel> channel_;
};

TEST_F(StdioChannelTest, SendWritesOneLengthPrefixedMessage) {
    ASSERT_TRUE(channel_->Send("quit", 4));
    std::uint8_t bytes[16] = {};
    // One read returns the 4-byte prefix plus the 4 payload bytes, 8 in all.
    ASSERT_EQ(::read(pipes_.peerIn.Get(), bytes, sizeof(bytes)), 8);
    const std::uint8_t expected[] = {4, 0, 0, 0, 'q', 'u', 'i', 't'};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 8), std::vector<std::uint8_t>(expected, expected + 8));
}

TEST_F(StdioChannelTest, ReadsMessagesOneAtATimeAcrossSplitWrites) {
    std::vector<std::uint8_t> stream = Frame("GetVersion");
    // The embedded NUL checks that the payload is taken by its length, not as a C string.
    const std::vector<std::uint8_t> second = Frame(std::string("Get\0Param", 9));
    stream.insert(stream.end(), second.begin(), second.end());
    std::thread writer([this, stream] {
        // One byte per write makes the channel assemble both the prefixes and the payloads from
        // many partial reads.
        for (std::uint8_t byte : stream) Feed({byte});
    });
    EXPECT_EQ(ReadText(64, ReadStatus::Message), "GetVersion");
    EXPECT_EQ(ReadText(64, ReadStatus::Message), std::string("Get\0Param", 9));
    writer.join();
    // A zero-length frame is still a message, read as empty text.
    const std::vector<std::uint8_t> empty = Frame("");
    Feed(empty);
    EXPECT_EQ(ReadText(64, ReadStatus::Message), "");
}

TEST_F(StdioChannelTest, OversizeMessageIsConsumedWholeAndTheNextOneIsIntact) {
    std::string oversize(100, 'x');
    oversize += "quit";
    // The payload is 104 bytes against a 16-byte buffer. The first 16 are returned and the other
    // 88 are consumed, so the next prefix is read from the right place.
    Feed(Frame(oversize));
    Feed(Frame("GetParam"));
    std::vector<char> buffer(16);
    const platform::ReadResult result = channel_->Read(buffer.data(), buffer.size(), 1000);
    EXPECT_EQ(result.status, ReadStatus::Truncated);
    EXPECT_EQ(result.length, 16u);
    EXPECT_EQ(result.fullLength, 104u);
    EXPECT_EQ(ReadText(16, ReadStatus::Message), "GetParam");
}

TEST_F(StdioChannelTest, EndOfStreamReportsClosedAlsoInsideAMessage) {
    std::vector<std::uint8_t> partial = Frame("GetVersion");
    // Seven bytes are the full 4-byte prefix and 3 of the 10 payload bytes; the writer then closes
    // mid-message.
    partial.resize(7);
    Feed(partial);
    pipes_.peerOut.Reset();
    ReadText(64, ReadStatus::Closed);
    EXPECT_FALSE(channel_->IsOpen());
    // Once the link has ended, later reads keep reporting Closed.
    ReadText(64, ReadStatus::Closed);
}

TEST_F(StdioChannelTest, ReadTimesOutAndInterruptStopsAWaitingRead) {
    std::vector<char> buffer(8);
    // A zero timeout with nothing buffered returns TimedOut at once.
    EXPECT_EQ(channel_->Read(buffer.data(), buffer.size(), 0).status, ReadStatus::TimedOut);
    std::thread reader([&] { EXPECT_EQ(channel_->Read(buffer.data(), buffer.size(), -1).status, ReadStatus::Stopped); });
    // The test expects Stopped whether Interrupt lands before or during the reader's wait.
    channel_->Interrupt();
    reader.join();
}

TEST_F(StdioChannelTest, SendFailsAfterCloseAndWhenNobodyReads) {
    // Closing the peer's read end makes the first Send fail and marks the channel no longer open.
    pipes_.peerIn.Reset();
    EXPECT_FALSE(channel_->Send("x", 1));
    EXPECT_FALSE(channel_->IsOpen());
    channel_->Close();
    EXPECT_FALSE(channel_->Send("x", 1));
}

TEST_F(StdioChannelTest, SendGivesUpWhenTheReaderStalls) {
    // One MiB is more than the pipe can hold while nobody reads, so Send must give up after its
    // 200 ms timeout, well inside the 5 s bound.
    const std::string big(1 << 20, 'a');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(channel_->Send(big.data(), big.size()));
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(StdioChannelTest, AHugeLengthEndsTheLinkInsteadOfWaitingForItsBytes) {
    testing_support::LogCapture log;
    // Little-endian 00 00 00 80 announces 0x80000000 = 2147483648 bytes, over the 8192 limit named
    // in the expected log line.
    Feed({0x00, 0x00, 0x00, 0x80, 'G', 'e', 't'});
    std::vector<char> buffer(64);
    auto read = std::async(std::launch::async, [&] { return channel_->Read(buffer.data(), buffer.size(), 1000); });
    // If the reader hangs on the announced bytes, Interrupt frees it so the future can finish
    // before the test fails.
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        channel_->Interrupt();
        FAIL() << "the reader waits for the announced 2 GiB";
    }
    EXPECT_EQ(read.get().status, ReadStatus::Closed);
    EXPECT_FALSE(channel_->IsOpen());
    EXPECT_TRUE(log.HasError(log.Text(), "control frame of 2147483648 bytes is over 8192, link ended"));
}

TEST_F(StdioChannelTest, AFrameJustOverTheReaderBufferIsStillAMessage) {
    // 8192 bytes is at the limit, not over it, so this is a normal message truncated to the
    // 4096-byte buffer and the link stays open.
    Feed(Frame(std::string(8192, 'x')));
    std::vector<char> buffer(4096);
    const platform::ReadResult result = channel_->Read(buffer.data(), buffer.size(), 1000);
    EXPECT_EQ(result.status, ReadStatus::Truncated);
    EXPECT_EQ(result.fullLength, 8192u);
    EXPECT_TRUE(channel_->IsOpen());
}

}  // namespace
}  // namespace KX_MT_Service
