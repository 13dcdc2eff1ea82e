#pragma once

#include "service/input/executor/InputRecord.h"

namespace KX_MT_Service {

// Receives input records for injection.
class InputExecutor {
public:
    virtual ~InputExecutor() = default;
    virtual void Enqueue(const InputRecord&) {}
};

}  // namespace KX_MT_Service
