/*
 * Passes the service's reset and shutdown of the gesture machine straight through to the touch
 * manager's own calls.
 */
#include "service/wiring/GestureMachineControl.h"

#include "service/gesture/manager/TouchManagerInstance.h"

namespace KX_MT_Service {

void ResetGestureMachine() {
    ResetTouchManager();
}

void DestroyGestureMachine() {
    DestroyTouchManager();
}

}  // namespace KX_MT_Service
