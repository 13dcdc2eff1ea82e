#pragma once

#include "service/gesture/manager/GestureEventEmitter.h"
#include "service/gesture/manager/TouchManager.h"

namespace KX_MT_Service {

// The process's gesture machine. Creates the emitter (with its worker) and the
// manager once; true when they exist afterwards. A worker that cannot start
// fails the creation, as its records would never be delivered.
bool CreateTouchManager();
// Installs `ForwardGesture` as the gesture sink; false without a manager.
bool EnableTouchManager();
// Stops the emitter, then deletes it and the manager.
void DestroyTouchManager();
// The touch hook; false without a manager.
bool SetTouchManagerHook(TouchHook hook);
// The point entry of the touch gate. Without a manager the point may go on to
// the digitizer (true).
bool FeedTouchManager(int id, int kind, int x, int y, int w, int h);
// Holds and releases the emitter's wakes around touch frames handed over
// together; nothing without an emitter.
void HoldGestureWakes();
void ReleaseGestureWakes();
// Lifts the fingers still down, for a touch source that closed or was reset.
void ResetTouchManager();
// The process's emitter, or null before CreateTouchManager.
GestureEventEmitter* GetGestureEventEmitter();

}  // namespace KX_MT_Service
