#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/channel/LocalChannel.h"

namespace KX_MT_Service {

// The served end of an app-notify channel: a listener in the runtime dir and at
// most one connected application at a time, read by polling. Applications that
// connect while one is served wait in the listener's backlog.
class InboundMessagePipe {
public:
    enum class Status {
        Nothing,       // no application, or no message waiting
        Message,       // a message was read and ended with a zero byte
        Oversize,      // a message too long for the buffer was read whole and dropped
        Disconnected,  // the application went away; the next one is taken on the next read
    };
    struct Incoming {
        Status status = Status::Nothing;
        std::size_t length = 0;  // the message's length (Message and Oversize)
    };

    explicit InboundMessagePipe(std::unique_ptr<platform::LocalChannelListener> listener);

    // Takes a waiting application when none is served and reads its next message
    // without waiting. A message fits only when it is shorter than `capacity`, so
    // that the zero byte placed after it stays inside the buffer.
    Incoming ReadPipeMessage(char* buffer, std::size_t capacity);

private:
    std::unique_ptr<platform::LocalChannelListener> listener_;
    std::unique_ptr<platform::LocalChannel> client_;
};

// Serves channel `name`; null when it cannot be served (for instance while
// another process serves it).
// `onRefused` hears of refused peers and a refused runtime dir.
std::unique_ptr<InboundMessagePipe> CreateInboundMessagePipe(const std::string& name,
                                                             platform::RefusalSink onRefused = {});

}  // namespace KX_MT_Service
