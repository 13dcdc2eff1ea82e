#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "commonlib/log/InputComplaints.h"
#include "commonlib/thread/PipeMessageWriter.h"
#include "platform/channel/LocalChannel.h"

namespace KX_MT_Service {

// Set when the control reader ends (on "quit", on a broken link, or when told
// to stop); the entry point then shuts the service down.
extern std::atomic<bool> quitRequested;
void RequestQuit();

inline constexpr const char* kControlReadChannel = "KXMultiServerPipeOut";
inline constexpr const char* kControlWriteChannel = "KXMultiServerPipeIn";

// The service's end of the control link to the panel: the panel serves two
// local channels, commands arrive on one and replies leave on the other. With
// no panel the link runs over standard input and output instead (framed, see
// StdioChannel). Replies are queued to a writer thread, which alone writes.
class ControlLink {
public:
    // Called on the reader thread with each whole message.
    using Dispatcher = std::function<void(std::span<const std::uint8_t> message)>;

    ControlLink() = default;
    ~ControlLink();
    ControlLink(const ControlLink&) = delete;
    ControlLink& operator=(const ControlLink&) = delete;

    // Connects to the panel's channels, else takes `inputFd` and `outputFd`, and
    // starts the reply writer. False when the fallback descriptors are not open.
    bool OpenControlPipes(int inputFd = 0, int outputFd = 1);
    bool PipesConnected() const { return pipesConnected_; }

    void StartControlReader(Dispatcher dispatch);
    // Stops and joins the reader, then stops the writer and closes the link.
    void StopControlReader();
    // Lets the writer write what is queued, then stops it and closes the link;
    // later replies are dropped.
    void DestroyReplyWriter();

    // Queues one reply; dropped when the writer is gone or the reply does not
    // fit one message.
    void SendControlReply(const std::uint8_t* data, std::size_t length);
    void SendControlReply(std::span<const std::uint8_t> data) { SendControlReply(data.data(), data.size()); }

private:
    void ReaderLoop();

    std::atomic<bool> pipesConnected_{false};
    std::shared_ptr<platform::LocalChannel> readPipe_;
    std::shared_ptr<platform::LocalChannel> writePipe_;
    // Held while a reply is queued and while the writer goes, so that a reply
    // from a device thread never meets a writer being destroyed.
    std::mutex writerLock_;
    std::unique_ptr<PipeMessageWriter> replyWriter_;
    Dispatcher dispatch_;
    std::thread readerThread_;
    InputComplaints complaints_;
};

}  // namespace KX_MT_Service
