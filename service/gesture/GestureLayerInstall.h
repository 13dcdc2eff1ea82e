#pragma once

#include "service/facade/GestureLayerBindings.h"

namespace KX_MT_Service {

// Fills the gesture machine's entries of the bindings (point entry, creation,
// touch output, enabling, physical size); the other entries stay as they are.
void AddTouchManagerBindings(GestureLayerBindings& bindings);

}  // namespace KX_MT_Service
