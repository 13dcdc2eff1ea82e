#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/channel/LocalChannel.h"
#include "platform/files/UniqueFd.h"

namespace platform {

// A connected AF_UNIX SOCK_SEQPACKET socket as a LocalChannel. The socket is
// only shut down by Close() and closed with the object, so a Read or Send
// running on another thread never meets a descriptor number reused elsewhere.
class SocketChannel final : public LocalChannel {
public:
    // Takes a connected socket; null with `error` when it cannot be prepared.
    static std::unique_ptr<SocketChannel> Create(UniqueFd socket, std::chrono::milliseconds sendTimeout,
                                                 std::string* error);

    // Only Create() can name the tag, so every object went through its checks.
    struct CreateTag {
    private:
        friend class SocketChannel;
        CreateTag() = default;
    };
    SocketChannel(CreateTag, UniqueFd socket, UniqueFd stop, int peerPid);

    bool Send(const void* data, std::size_t length) override;
    ReadResult Read(void* buffer, std::size_t capacity, int timeoutMs = -1) override;
    void Interrupt() override;
    void Close() override;
    bool IsOpen() const override;
    int PeerProcessId() const override { return peerPid_; }

private:
    // Receives the message that poll reported; Failed with EAGAIN when it was gone.
    ReadResult Receive(void* buffer, std::size_t capacity);

    UniqueFd socket_;
    UniqueFd stop_;  // eventfd, readable once Interrupt() was called
    std::atomic<bool> closed_{false};
    std::atomic<bool> peerGone_{false};
    const int peerPid_;
};

// Bounds how long a send (and a connect) on socket `fd` may wait.
bool SetSendTimeout(int fd, std::chrono::milliseconds timeout);

}  // namespace platform
