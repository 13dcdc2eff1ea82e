/*
 * Builds the service's gesture-layer bindings: the touch manager and the gesture server each fill
 * in their own entries, and then the service's input-executor factory is added.
 */
#include "service/wiring/ServiceGestureLayer.h"

#include "service/gesture/GestureLayerInstall.h"
#include "service/gesture/server/GestureServerFactory.h"
#include "service/input/executor/SystemInputExecutor.h"

namespace KX_MT_Service {

GestureLayerBindings MakeServiceGestureLayer() {
    GestureLayerBindings bindings;
    AddTouchManagerBindings(bindings);
    AddGestureServerBinding(bindings);
    bindings.createInputExecutor = CreateServiceInputExecutor;
    return bindings;
}

}  // namespace KX_MT_Service
