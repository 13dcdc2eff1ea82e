#pragma once

#include "commonlib/detect/beam/AxisTable.h"
#include "commonlib/detect/beam/ImageAxisData.h"

#include <vector>

namespace touchlib {

using AxisShots = std::vector<ImageAxisData>;

}  // namespace touchlib
