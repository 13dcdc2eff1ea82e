/*
 * Queues named messages from any thread and writes them to an outside application's local channel
 * from a dedicated channel thread, which also reads an inbound pipe that it serves. Send packs
 * each message into a PipeMessage under lock_ and signals the data event. The thread wakes on that
 * event or once per poll period, drains the queue, then reads one inbound message. A
 * "servicerunning" reply queues a closedevice message in return. Open calls Close first, so
 * anything queued before Open is dropped.
 */
#include "commonlib/appnotify/AppNotifyChannel.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/log/RefusalLog.h"
#include "platform/thread/ThreadName.h"

namespace KX_MT_Service {
namespace {

constexpr std::string_view kServiceRunning = "servicerunning";

}  // namespace

AppNotifyChannel::AppNotifyChannel(std::chrono::milliseconds pollPeriod, Connector connect)
    : pollPeriod_(pollPeriod),
      refusals_(RefusalLogger("app notify channel")),
      connect_(connect ? std::move(connect) : Connector([this](const std::string& name) {
          // refusals_ is declared before connect_, so it is already constructed when this lambda
          // is built and later called.
          return platform::ConnectLocalChannel(name, nullptr, refusals_);
      })) {
    // The channel may log while it closes at exit; the logger must outlive it.
    GetErrorLog();
}

AppNotifyChannel::~AppNotifyChannel() {
    Close();
}

int AppNotifyChannel::Open(const std::string& clientPipeName, const std::string& serverPipeName) {
    Close();
    clientPipeName_ = clientPipeName;
    serverPipeName_ = serverPipeName;
    // A null result is kept: Write tries to connect again before each message.
    clientPipe_ = connect_(clientPipeName_);
    serverPipe_ = CreateInboundMessagePipe(serverPipeName_, refusals_);
    // Clears any signal left from an earlier run, so a new thread does not start with a stale stop
    // or wake.
    events_.Reset(kStopEvent);
    events_.Reset(kDataEvent);
    try {
        channelThread_ = std::thread([this] {
            platform::NameCurrentThread("app-notify");
            Run();
        });
    } catch (const std::system_error&) {
        return 0;
    }
    return 1;
}

void AppNotifyChannel::Send(const std::string& name, std::size_t length, const void* payload) {
    // The name's zero byte is counted. For example, "closedevice" (11) + 1 + a 5-byte pid payload
    // gives 17.
    const std::size_t total = name.size() + 1 + length;
    if (total > PipeMessage::kCapacity) {
        GetErrorLog().LogError("app-notify message %s too long:%zu\n", name.c_str(), total);
        return;
    }
    PipeMessage message;
    std::memcpy(message.data.data(), name.c_str(), name.size() + 1);
    if (length > 0) {
        std::memcpy(message.data.data() + name.size() + 1, payload, length);
    }
    message.length = static_cast<std::int32_t>(total);

    std::lock_guard<std::mutex> guard(lock_);
    queue_.push_back(std::move(message));
    // Signals only when the queue goes from empty to one entry. Each wake drains the whole queue,
    // so later pushes are written in that pass or after the next poll timeout.
    if (queue_.size() == 1) {
        events_.Set(kDataEvent);
    }
}

void AppNotifyChannel::Close() {
    {
        // Emptied first, so that a thread busy writing does not go on to these.
        std::lock_guard<std::mutex> guard(lock_);
        queue_.clear();
    }
    // A channel that was never opened, or is already closed, has no thread to stop.
    if (channelThread_.joinable()) {
        events_.Set(kStopEvent);
        channelThread_.join();
    }
    serverPipe_.reset();
    clientPipe_.reset();
    clientPipeName_.clear();
    serverPipeName_.clear();
    // Drops anything Send queued while the thread was stopping.
    std::lock_guard<std::mutex> guard(lock_);
    queue_.clear();
}

void AppNotifyChannel::SendCloseDevice() {
    char pid[16];
    // snprintf's count leaves out the terminator, so the +1 sends it too. Pid 4321 gives 4 + 1 = 5
    // bytes.
    const int length = std::snprintf(pid, sizeof pid, "%d", static_cast<int>(getpid()));
    Send("closedevice", static_cast<std::size_t>(length) + 1, pid);
}

void AppNotifyChannel::SendCalibration(std::span<const double, 16> matrix, CalibrationTextLayout layout) {
    const std::string text = FormatCalibrationText(matrix, layout);
    Send("calibration", text.size() + 1, text.c_str());
}

std::size_t AppNotifyChannel::QueuedCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return queue_.size();
}

void AppNotifyChannel::Run() {
    const auto pollMs = static_cast<std::uint32_t>(pollPeriod_.count());
    for (;;) {
        // A timeout falls through like the data event, so the served end is read at least once per
        // poll period.
        const std::optional<std::size_t> event = events_.WaitAnyFor(pollMs);
        if (event == kStopEvent) {
            return;
        }
        WriteQueue();
        ServeServerEnd();
    }
}

void AppNotifyChannel::WriteQueue() {
    for (;;) {
        PipeMessage message;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (queue_.empty()) {
                return;
            }
            // The message is taken under the lock but written outside it, so Send never waits on
            // pipe output.
            message = std::move(queue_.front());
            queue_.pop_front();
        }
        Write(message);
    }
}

void AppNotifyChannel::Write(const PipeMessage& message) {
    if (!clientPipe_ || !clientPipe_->IsOpen()) {
        // If the connection still fails, this message is lost.
        clientPipe_ = connect_(clientPipeName_);
        if (!clientPipe_) {
            return;
        }
    }
    if (!clientPipe_->Send(message.data.data(), static_cast<std::size_t>(message.length))) {
        const int error = errno;
        GetErrorLog().LogError("write pipe fail:%d\n", error);
        // Dropping the end makes the next Write reconnect.
        clientPipe_.reset();
    }
}

void AppNotifyChannel::ServeServerEnd() {
    if (!serverPipe_) {
        // The new end is read on the next round, not now.
        serverPipe_ = CreateInboundMessagePipe(serverPipeName_, refusals_);
        return;
    }
    char buffer[kIncomingBufferSize] = {};
    const InboundMessagePipe::Incoming incoming = serverPipe_->ReadPipeMessage(buffer, sizeof buffer);
    if (incoming.status == InboundMessagePipe::Status::Message &&
        std::string_view(buffer, incoming.length).starts_with(kServiceRunning)) {
        // This is called on the channel thread and goes through the queue. It sets the data event,
        // so the reply is written on the next loop turn.
        SendCloseDevice();
    } else if (incoming.status == InboundMessagePipe::Status::Oversize) {
        GetErrorLog().Log("app-notify message too long:%zu, dropped\n", incoming.length);
    }
}

}  // namespace KX_MT_Service
