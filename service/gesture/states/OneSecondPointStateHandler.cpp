/*
 * Handles the finger left over after one of two fingers lifted. A non-fresh entry finds it among
 * the listed points and emits secondsinglestart, moves emit secondsinglemove and keep its
 * position, and leaving emits secondsingleend. A new down goes to the two-point state or restarts
 * the touch as in the one-point state.
 */
#include "service/gesture/states/OneSecondPointStateHandler.h"

#include "commonlib/log/ErrorLog.h"
#include "service/gesture/manager/TouchManager.h"

namespace KX_MT_Service {

int OneSecondPointStateHandler::Enter(TouchContext& context, TouchManager&, bool fresh) {
    if (fresh) {
        return 0;
    }
    // The finger that lifted is still listed at this moment.
    for (const auto& [id, point] : context.points) {
        // Takes the first listed point that is not the one this event is for; if there is none,
        // stored_ keeps its earlier value.
        if (id != context.id) {
            stored_ = point;
            break;
        }
    }
    emitter_.Emit(kGestureSecondSingleStart, {stored_.x, stored_.y});
    return 0;
}

int OneSecondPointStateHandler::OnMove(TouchContext& context, TouchManager&) {
    emitter_.Emit(kGestureSecondSingleMove, {context.x, context.y});
    stored_ = context.Current();
    return 0;
}

int OneSecondPointStateHandler::OnDown(TouchContext& context, TouchManager& manager) {
    if (!context.points.empty()) {
        manager.ChangeState({kTwoPointsState, true});
        return 0;
    }
    emitter_.Emit(kGestureTouchEnd);
    emitter_.Emit(kGestureTouchStart);
    manager.ChangeState({kOnePointState, true});
    GetErrorLog().LogError(" @@:no touch_end here\n");
    return 0;
}

int OneSecondPointStateHandler::OnUp(TouchContext&, TouchManager& manager) {
    manager.ChangeState({kWaitState, true});
    return 0;
}

int OneSecondPointStateHandler::Leave(TouchContext& context, bool fresh) {
    if (fresh) {
        emitter_.Emit(kGestureSecondSingleEnd, {stored_.x, stored_.y});
    } else {
        emitter_.Emit(kGestureSecondSingleEnd, {context.x, context.y});
    }
    return 0;
}

}  // namespace KX_MT_Service
