#pragma once

#include <memory>

#include "panel/startup/PanelUi.h"

namespace KX_MT_Service {

// The panel with its windows: nothing when no display answers.
std::unique_ptr<PanelUi> MakeWindowedUi(const PanelUiContext& context);

}  // namespace KX_MT_Service
