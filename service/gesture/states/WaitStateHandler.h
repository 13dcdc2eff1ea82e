/*
 * Declares the idle state handler, which reports touch start and end through a gesture emitter
 * held by reference, so the emitter must outlive the handler.
 */
#pragma once

#include "service/gesture/manager/GestureEventEmitter.h"
#include "service/gesture/manager/StateHandler.h"

namespace KX_MT_Service {

// No finger is down.
class WaitStateHandler final : public StateHandler {
public:
    explicit WaitStateHandler(GestureEventEmitter& emitter) : emitter_(emitter) {}

    int Enter(TouchContext& context, TouchManager& manager, bool fresh) override;
    int OnDown(TouchContext& context, TouchManager& manager) override;

private:
    GestureEventEmitter& emitter_;
};

}  // namespace KX_MT_Service
