#pragma once

#include <cstddef>
#include <vector>

#include "service/input/engines/AbsoluteMousePosEngine.h"
#include "service/input/engines/RelativeMousePosEngine.h"

namespace KX_MT_Service {

// Engines by configuration number: 0 and 1 are one absolute engine, 2 the
// relative engine, 3 the re-anchoring relative engine. Created on first use and
// kept for the life of the process.
using MousePosEngineTable = std::vector<MousePosEngine*>;

const MousePosEngineTable& GetMousePosEngineTable();
MousePosEngine* GetMousePosEngine(const MousePosEngineTable& table, std::size_t index);
// The absolute engine of the table, whose extra flag follows the output area.
AbsoluteMousePosEngine& GetTableAbsoluteEngine();
// The engine of a translator that names none; nothing changes its flag.
MousePosEngine& GetDefaultMousePosEngine();

}  // namespace KX_MT_Service
