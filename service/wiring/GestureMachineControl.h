#pragma once

namespace KX_MT_Service {

// The service's hold on the process's gesture machine, for code that also sees
// the touch-point record (whose type names the machine's headers repeat).
// Lifts the fingers still down after a device closed or a source disconnected.
void ResetGestureMachine();
// Ends the gesture machine at shutdown.
void DestroyGestureMachine();

}  // namespace KX_MT_Service
