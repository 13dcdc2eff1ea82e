#pragma once

#include "service/facade/GestureLayerBindings.h"

namespace KX_MT_Service {

// The gesture layer of the service program: the gesture machine's entries and
// the service's input executor. The gesture window server entry stays empty
// while no server implementation is built in.
GestureLayerBindings MakeServiceGestureLayer();

}  // namespace KX_MT_Service
