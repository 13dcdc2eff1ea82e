/*
 * Moves the state machine by finger count alone. Any new finger sends it to the multi-point state.
 * A lift picks the wait, kOneSecondPointState, two-point or multi-point state from the fingers
 * that stay. A change to its own slot is skipped.
 */
#include "service/gesture/states/FingerCountStateHandler.h"

#include "service/gesture/manager/TouchManager.h"

namespace KX_MT_Service {

int FingerCountStateHandler::OnDown(TouchContext&, TouchManager& manager) {
    if (ownIndex_ != kMultiPointsState) {
        manager.ChangeState({kMultiPointsState, true});
    }
    return 0;
}

int FingerCountStateHandler::OnUp(TouchContext& context, TouchManager& manager) {
    // The lifting finger is still listed.
    const std::size_t remaining = context.points.empty() ? 0 : context.points.size() - 1;
    int target = kMultiPointsState;
    if (remaining == 0) {
        target = kWaitState;
    } else if (remaining == 1) {
        target = kOneSecondPointState;
    } else if (remaining == 2) {
        target = kTwoPointsState;
    }
    if (target != ownIndex_) {
        manager.ChangeState({target, false});
    }
    return 0;
}

}  // namespace KX_MT_Service
