#pragma once

#include <memory>

#include "service/facade/GestureLayerBindings.h"
#include "service/gesture/server/GestureWindowServer.h"

namespace KX_MT_Service {

// The server's links over the system's window system, processes, executor,
// held inputs, thresholds and screen geometry.
GestureServerLinks SystemGestureServerLinks();
// A server over the system links; it listens once a configuration names a port.
std::unique_ptr<IGestureWindowServer> CreateGestureWindowServer();
// Fills the bindings' server entry; the other entries stay as they are.
void AddGestureServerBinding(GestureLayerBindings& bindings);

}  // namespace KX_MT_Service
