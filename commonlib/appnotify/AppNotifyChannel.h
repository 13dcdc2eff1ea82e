#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "commonlib/thread/PipeMessage.h"
#include "platform/channel/LocalChannel.h"
#include "platform/sync/AutoResetEvents.h"
#include "commonlib/appnotify/CalibrationText.h"
#include "commonlib/appnotify/InboundMessagePipe.h"

namespace KX_MT_Service {

// The channel the outside application serves, and the one it writes to.
inline constexpr const char* kAppNotifyClientChannel = "qvmultitouch";
inline constexpr const char* kAppNotifyServerChannel = "qvmultitouchfromapp";

// Tells an outside application that holds a touch frame to let it go, and
// answers its questions. Messages are a name, a zero byte and a payload. All
// channel input and output happens on the channel thread, so Send never waits
// on the application; the application is optional and its absence is silent.
class AppNotifyChannel {
public:
    // Opens the client end of a channel; null when nobody serves it.
    using Connector = std::function<std::unique_ptr<platform::LocalChannel>(const std::string& name)>;

    // Incoming messages must be shorter than this.
    static constexpr std::size_t kIncomingBufferSize = 1024;

    // `pollPeriod` is how often the thread looks at the served end; `connect`
    // defaults to the local channel of that name.
    explicit AppNotifyChannel(std::chrono::milliseconds pollPeriod = std::chrono::milliseconds(100),
                              Connector connect = {});
    ~AppNotifyChannel();
    AppNotifyChannel(const AppNotifyChannel&) = delete;
    AppNotifyChannel& operator=(const AppNotifyChannel&) = delete;

    // Connects to `clientPipeName` (a failure is not reported: the end is opened
    // again before the next write), serves `serverPipeName` and starts the
    // channel thread. 1 when the thread runs, else 0. Opening an open channel
    // closes it first.
    int Open(const std::string& clientPipeName, const std::string& serverPipeName);
    // Queues one message for the application; any thread may call it. A
    // message longer than a PipeMessage holds is refused with a log line.
    void Send(const std::string& name, std::size_t length, const void* payload);
    // Stops the thread and closes both ends; messages still queued are dropped
    // unwritten. Open and Close belong to the owner's thread.
    void Close();

    // "closedevice" with this process's id.
    void SendCloseDevice();
    // "calibration" with the matrix as text in `layout`.
    void SendCalibration(std::span<const double, 16> matrix, CalibrationTextLayout layout);

    // Messages waiting for the channel thread.
    std::size_t QueuedCount() const;

private:
    static constexpr std::size_t kStopEvent = 0;
    static constexpr std::size_t kDataEvent = 1;

    void Run();
    void WriteQueue();
    void Write(const PipeMessage& message);
    void ServeServerEnd();

    const std::chrono::milliseconds pollPeriod_;
    const platform::RefusalSink refusals_;
    const Connector connect_;
    platform::AutoResetEvents events_{2};
    std::thread channelThread_;
    // The ends, and the names below, are touched by the channel thread only
    // while it runs, and by Open and Close only while it does not.
    std::unique_ptr<InboundMessagePipe> serverPipe_;
    std::unique_ptr<platform::LocalChannel> clientPipe_;
    mutable std::mutex lock_;
    std::deque<PipeMessage> queue_;  // guarded by lock_
    std::string clientPipeName_;
    std::string serverPipeName_;
};

}  // namespace KX_MT_Service
