#pragma once

#include <string>

#include "service/gesture/vocabulary/GestureCode.h"

namespace KX_MT_Service {

// The code of a configuration name or alias (exact, case-sensitive); -1 when unknown.
int GestureCodeFromName(const std::string& name);
// The configuration name of a named code; empty for any other value.
std::string GestureCodeName(int code);
// The counterpart the emitter pairs a code with; 255 when there is none.
GestureCode OppositeGestureCode(int code);
// The number a client application receives for a code; -1 when it gets none.
int ClientGestureCode(int code);
// The kind a client receives for a point type: down 0, move 1, up 2, else -1.
int ClientTouchKind(int kind);

}  // namespace KX_MT_Service
