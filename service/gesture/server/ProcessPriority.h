#pragma once

#include <cstdint>

namespace KX_MT_Service {

// Gives this process the priority class of `process_priority` (idle, normal,
// high as nice values; realtime as a FIFO scheduler). False when the system
// refuses it, as it does for raised priorities without the capability.
bool SetOwnProcessPriority(std::int32_t priorityClass);

}  // namespace KX_MT_Service
