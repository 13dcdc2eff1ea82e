/*
 * Polls the served end of an app-notify channel without ever waiting. When no application is held
 * it accepts one, then reads one message and sorts the result into nothing, a message, an oversize
 * message, or a disconnect. A closed or failed connection is released so that the next call takes
 * the next waiting application.
 */
#include "commonlib/appnotify/InboundMessagePipe.h"

namespace KX_MT_Service {

InboundMessagePipe::InboundMessagePipe(std::unique_ptr<platform::LocalChannelListener> listener)
    : listener_(std::move(listener)) {}

InboundMessagePipe::Incoming InboundMessagePipe::ReadPipeMessage(char* buffer, std::size_t capacity) {
    Incoming incoming;
    if (!client_) {
        // Accept(0) does not wait; null means nobody is waiting, and the result is Nothing.
        client_ = listener_->Accept(0);
        if (!client_) {
            return incoming;
        }
    }
    const platform::ReadResult result = client_->Read(buffer, capacity, 0);
    switch (result.status) {
        // Nothing to read now; the application is kept.
        case platform::ReadStatus::TimedOut:
        case platform::ReadStatus::Stopped:
            return incoming;
        case platform::ReadStatus::Message:
        case platform::ReadStatus::Truncated:
            // fullLength is the message's whole length even when the read cut it, so Oversize
            // reports the real size.
            incoming.length = result.fullLength;
            // With capacity 16, a 16-byte message leaves no room for the zero byte and is
            // Oversize, while a 15-byte one fits.
            if (result.fullLength >= capacity) {
                // The channel has already dropped what did not fit, so the
                // message is gone whole and the next one is read normally.
                incoming.status = Status::Oversize;
            } else {
                buffer[result.fullLength] = '\0';
                incoming.status = Status::Message;
            }
            return incoming;
        case platform::ReadStatus::Closed:
        case platform::ReadStatus::Failed:
            break;
    }
    // Closed and Failed both drop the connection and report Disconnected.
    client_.reset();
    incoming.status = Status::Disconnected;
    return incoming;
}

// The refusal sink is handed to the listener; when the listener cannot be made the result is null.
std::unique_ptr<InboundMessagePipe> CreateInboundMessagePipe(const std::string& name,
                                                             platform::RefusalSink onRefused) {
    auto listener = platform::ListenLocalChannel(name, nullptr, std::move(onRefused));
    if (!listener) {
        return nullptr;
    }
    return std::make_unique<InboundMessagePipe>(std::move(listener));
}

}  // namespace KX_MT_Service
