#pragma once

#include <cstdint>

namespace KX_MT_Service {

// The output area's display-orientation transforms of the touch space, for
// code that cannot see the screen geometry's own declarations.
void RotateTouchToDisplay(std::int32_t& x, std::int32_t& y);
void RotateTouchFromDisplay(std::int32_t& x, std::int32_t& y);

}  // namespace KX_MT_Service
