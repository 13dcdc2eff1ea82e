#pragma once

#include "service/facade/GestureLayerBindings.h"

namespace KX_MT_Service {

// The gesture layer of the service program: the gesture window server, the
// gesture machine's entries and the service's input executor.
GestureLayerBindings MakeServiceGestureLayer();

}  // namespace KX_MT_Service
