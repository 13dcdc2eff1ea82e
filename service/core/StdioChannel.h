#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/channel/LocalChannel.h"
#include "platform/files/UniqueFd.h"

namespace KX_MT_Service {

// The control link over a byte stream (standard input and output when no panel
// serves the local channels). A byte stream keeps no message boundaries, so each
// message travels as a 32-bit little-endian length followed by that many bytes:
// one Send is one message, one Read returns one message. A message longer than
// the reader's buffer is consumed whole and reported Truncated; a length beyond
// any control message ends the link (logged), since the stream is broken.
// The descriptors are not owned and never closed, so a late write can never
// reach a descriptor number that was reused.
class StdioChannel final : public platform::LocalChannel {
public:
    // Null when the stop event cannot be made.
    static std::unique_ptr<StdioChannel> Create(int readFd, int writeFd,
                                                std::chrono::milliseconds sendTimeout = std::chrono::seconds(5));
    StdioChannel(int readFd, int writeFd, platform::UniqueFd stop, std::chrono::milliseconds sendTimeout);

    bool Send(const void* data, std::size_t length) override;
    platform::ReadResult Read(void* buffer, std::size_t capacity, int timeoutMs = -1) override;
    void Interrupt() override;
    void Close() override;
    bool IsOpen() const override;

private:
    enum class Wait { Ready, Stopped, TimedOut, Failed };
    Wait WaitReadable(int timeoutMs);
    // Reads exactly `length` bytes (into `target` when not null); a message
    // already begun is read to its end without a time limit.
    platform::ReadStatus ReadExactly(std::uint8_t* target, std::size_t length, int& error);
    bool WriteAll(const std::uint8_t* data, std::size_t length);

    const int readFd_;
    const int writeFd_;
    platform::UniqueFd stop_;
    const std::chrono::milliseconds sendTimeout_;
    std::mutex sendLock_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> peerGone_{false};
};

}  // namespace KX_MT_Service
