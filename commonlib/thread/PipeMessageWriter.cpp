/*
 * Sends each message taken off the writer thread's queue to its channel in one write, keeping its
 * length within the buffer, and logs a failed send with errno.
 */
#include "commonlib/thread/PipeMessageWriter.h"

#include <algorithm>
#include <cerrno>

#include "platform/channel/LocalChannel.h"

namespace KX_MT_Service {

PipeMessageWriter::~PipeMessageWriter() {
    Stop();
}

void PipeMessageWriter::handle(PipeMessage& message) {
    if (!message.target || !message.target->IsOpen()) return;
    const std::size_t length = static_cast<std::size_t>(
        std::clamp<std::int32_t>(message.length, 0, static_cast<std::int32_t>(PipeMessage::kCapacity)));
    if (!message.target->Send(message.data.data(), length)) {
        GetErrorLog().LogError("write pipe fail:%d\n", errno);
    }
}

}  // namespace KX_MT_Service
