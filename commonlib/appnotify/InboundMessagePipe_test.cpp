/*
 * Drives InboundMessagePipe through real local channels in a fresh runtime dir. It covers reading,
 * dropping oversize messages, taking the next application after a disconnect, and refusing a name
 * already served.
 */
#include "commonlib/appnotify/InboundMessagePipe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "commonlib/appnotify/AppNotifyTestSupport.h"

namespace KX_MT_Service {
namespace {

using test_support::WriteMessage;
using Status = InboundMessagePipe::Status;

constexpr const char* kName = "inbound";
// A small capacity keeps the oversize cases short.
constexpr std::size_t kCapacity = 16;

// The buffer is one byte longer than the capacity given to the pipe and is filled with 'x' before
// each read, so any write past the capacity shows.
struct Reader {
    InboundMessagePipe& pipe;
    char buffer[kCapacity + 1];

    InboundMessagePipe::Incoming Read() {
        std::memset(buffer, 'x', sizeof buffer);
        const InboundMessagePipe::Incoming incoming = pipe.ReadPipeMessage(buffer, kCapacity);
        EXPECT_EQ(buffer[kCapacity], 'x') << "wrote past the capacity";
        return incoming;
    }
};

// Local channel writes land in the reader's queue before Send returns, so every
// read below sees what was written just before it.
TEST(InboundMessagePipeTest, ReadsMessagesDropsOversizeOnesAndTakesTheNextApplication) {
    test_support::ScopedRuntimeDir runtime;
    std::unique_ptr<InboundMessagePipe> pipe = CreateInboundMessagePipe(kName);
    ASSERT_TRUE(pipe);
    Reader reader{*pipe, {}};
    EXPECT_EQ(reader.Read().status, Status::Nothing);  // nobody connected

    std::unique_ptr<platform::LocalChannel> app = platform::ConnectLocalChannel(kName);
    ASSERT_TRUE(app);
    EXPECT_EQ(reader.Read().status, Status::Nothing);  // connected, silent

    ASSERT_TRUE(WriteMessage(*app, "abc"));
    // Exactly kCapacity bytes, so there is no room for the zero byte and it is Oversize.
    ASSERT_TRUE(WriteMessage(*app, std::string(kCapacity, 'o')));
    ASSERT_TRUE(WriteMessage(*app, std::string(40, 'p')));
    // kCapacity - 1 bytes is the longest message that fits.
    ASSERT_TRUE(WriteMessage(*app, std::string(kCapacity - 1, 'q')));

    InboundMessagePipe::Incoming got = reader.Read();
    EXPECT_EQ(got.status, Status::Message);
    EXPECT_EQ(got.length, 3u);
    EXPECT_STREQ(reader.buffer, "abc");

    got = reader.Read();  // no room for the zero byte
    EXPECT_EQ(got.status, Status::Oversize);
    EXPECT_EQ(got.length, kCapacity);

    got = reader.Read();
    EXPECT_EQ(got.status, Status::Oversize);
    EXPECT_EQ(got.length, 40u);

    got = reader.Read();  // nothing of the oversize ones is left over
    EXPECT_EQ(got.status, Status::Message);
    EXPECT_EQ(std::string(reader.buffer), std::string(kCapacity - 1, 'q'));
    EXPECT_EQ(reader.Read().status, Status::Nothing);

    // The second application connects while the first is served and waits in the backlog, its
    // message already queued.
    std::unique_ptr<platform::LocalChannel> next = platform::ConnectLocalChannel(kName);
    ASSERT_TRUE(next);
    ASSERT_TRUE(WriteMessage(*next, "second"));
    app.reset();
    // Dropping the first application is seen as Disconnected. The read after that accepts the
    // waiting one and gets its message.
    EXPECT_EQ(reader.Read().status, Status::Disconnected);
    got = reader.Read();
    EXPECT_EQ(got.status, Status::Message);
    EXPECT_STREQ(reader.buffer, "second");
}

// Creation fails while another listener holds the name and succeeds once it is released.
TEST(InboundMessagePipeTest, NameServedElsewhereCannotBeCreated) {
    test_support::ScopedRuntimeDir runtime;
    std::unique_ptr<platform::LocalChannelListener> other = platform::ListenLocalChannel(kName);
    ASSERT_TRUE(other);
    EXPECT_FALSE(CreateInboundMessagePipe(kName));
    other.reset();
    EXPECT_TRUE(CreateInboundMessagePipe(kName));
}

}  // namespace
}  // namespace KX_MT_Service
