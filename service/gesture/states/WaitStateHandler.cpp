/*
 * Idle touch state: entering it reports the end of a touch sequence, and the first finger down
 * reports a start and moves to the one-point state.
 */
#include "service/gesture/states/WaitStateHandler.h"

#include "service/gesture/manager/TouchManager.h"

namespace KX_MT_Service {

int WaitStateHandler::Enter(TouchContext&, TouchManager&, bool) {
    emitter_.Emit(kGestureTouchEnd);
    return 0;
}

int WaitStateHandler::OnDown(TouchContext&, TouchManager& manager) {
    emitter_.Emit(kGestureTouchStart);
    manager.ChangeState({kOnePointState, true});
    return 0;
}

}  // namespace KX_MT_Service
