/*
 * Declares the state for the finger remaining after the first of two lifted; it holds only the
 * emitter and one stored point.
 */
#pragma once

#include "service/gesture/manager/GestureEventEmitter.h"
#include "service/gesture/manager/StateHandler.h"

namespace KX_MT_Service {

// The finger that remains after the first of two fingers lifted.
class OneSecondPointStateHandler final : public StateHandler {
public:
    explicit OneSecondPointStateHandler(GestureEventEmitter& emitter) : emitter_(emitter) {}

    int Enter(TouchContext& context, TouchManager& manager, bool fresh) override;
    int OnDown(TouchContext& context, TouchManager& manager) override;
    int OnUp(TouchContext& context, TouchManager& manager) override;
    int OnMove(TouchContext& context, TouchManager& manager) override;
    int Leave(TouchContext& context, bool fresh) override;

private:
    GestureEventEmitter& emitter_;
    // Last position of that finger, read when a non-fresh entry and a fresh leave report it.
    ForwardedPoint stored_;
};

}  // namespace KX_MT_Service
