#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Outcome of one read from a local channel.
enum class ReadStatus {
    Message,    // one whole message was read
    Truncated,  // a message longer than the buffer arrived; its first bytes were read, the rest dropped
    Closed,     // the peer closed its end
    Stopped,    // Interrupt() was called
    TimedOut,   // nothing arrived in the time given
    Failed,     // a system error (errno is kept in ReadResult::error)
};

struct ReadResult {
    ReadStatus status = ReadStatus::Failed;
    std::size_t length = 0;       // bytes placed in the buffer
    std::size_t fullLength = 0;   // length of the message as sent (differs only when truncated)
    int error = 0;
};

// One connected end of a local message channel: every Send is delivered as one
// message, every Read returns at most one message. Lives in the runtime dir
// and talks only to peers of the same user.
class LocalChannel {
public:
    virtual ~LocalChannel() = default;

    // Sends one message; false with errno set on failure. Gives up after the
    // channel's send time-out when the peer does not read.
    virtual bool Send(const void* data, std::size_t length) = 0;
    // Reads one message into `buffer`; timeoutMs < 0 waits without limit.
    virtual ReadResult Read(void* buffer, std::size_t capacity, int timeoutMs = -1) = 0;
    // Makes a Read blocked on another thread (and every later one) return Stopped.
    virtual void Interrupt() = 0;
    // Closes the channel; later Sends fail and Reads report Closed. A Read
    // blocked on another thread returns Closed, and the peer sees the close.
    virtual void Close() = 0;
    // False after Close(), or once a Read or Send found that the peer has gone.
    virtual bool IsOpen() const = 0;
    // The process at the other end when it connected; 0 when not known.
    virtual int PeerProcessId() const { return 0; }
};

// The server side of a named channel: creates the name, accepts peers.
class LocalChannelListener {
public:
    virtual ~LocalChannelListener() = default;
    // Waits for the next peer (timeoutMs < 0: without limit); null on time-out,
    // interrupt or failure. A peer of another user is refused and not returned.
    virtual std::unique_ptr<LocalChannel> Accept(int timeoutMs = -1) = 0;
    virtual void Interrupt() = 0;
};

// Creates the server end of channel `name` in the runtime dir, replacing a stale
// socket left by an ended process. Null with `error` filled on failure.
std::unique_ptr<LocalChannelListener> ListenLocalChannel(const std::string& name, std::string* error = nullptr);

// Connects to channel `name` in the runtime dir. Null with `error` filled when no
// server is there or its owner is another user.
std::unique_ptr<LocalChannel> ConnectLocalChannel(const std::string& name, std::string* error = nullptr);

// A connected pair in this process, for tests and in-process links; both null
// when the system refuses the sockets.
struct LocalChannelPair {
    std::unique_ptr<LocalChannel> first;
    std::unique_ptr<LocalChannel> second;
};
LocalChannelPair MakeLocalChannelPair();

}  // namespace platform
