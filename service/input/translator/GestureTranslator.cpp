/*
 * Defines the empty hook that GestureTranslator::Deactivate calls by default.
 */
#include "service/input/translator/GestureTranslator.h"

namespace KX_MT_Service {

void EmptyHook() {}

}  // namespace KX_MT_Service
