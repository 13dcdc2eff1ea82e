#pragma once

#include "commonlib/thread/DataHandlerThread.h"
#include "commonlib/thread/PipeMessage.h"

namespace KX_MT_Service {

// Writes queued messages to their channels, one message per write, on its own thread.
class PipeMessageWriter final : public DataHandlerThread<PipeMessage> {
public:
    using DataHandlerThread<PipeMessage>::DataHandlerThread;
    ~PipeMessageWriter() override;

protected:
    void handle(PipeMessage& message) override;
};

}  // namespace KX_MT_Service
