#pragma once

#include "platform/input/InputRecord.h"

namespace KX_MT_Service {

using InputRecord = platform::InputRecord;

// Executor commands: input records of the hardware type that the executor runs
// itself instead of injecting them. The command is in uMsg, its argument in wParamL.
inline constexpr std::uint32_t kCommandPause = 0;           // argument: milliseconds
inline constexpr std::uint32_t kCommandRelativeMouse = 4;   // argument: 0 begin, 1 end
inline constexpr std::uint16_t kRelativeMouseBegin = 0;
inline constexpr std::uint16_t kRelativeMouseEnd = 1;

}  // namespace KX_MT_Service
