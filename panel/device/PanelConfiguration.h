#pragma once

#include <functional>
#include <map>
#include <string>

#include "commonlib/config/CompositeScreenConfig.h"
#include "commonlib/config/ConfigFileLocation.h"
#include "commonlib/config/DisplayMode.h"
#include "commonlib/config/MultiDisplayConfig.h"
#include "commonlib/config/UiCalibration.h"

namespace KX_MT_Service {

// What the main window reads from "config.xml" when it starts, in one read of
// the file: the composite groups, the frames spread over a grid of displays,
// the display mode of each frame by serial, and the expected calibration
// points of "ui_config" (the default points unless the file gives all of them
// with a whole matrix).
struct PanelConfiguration {
    CompositeScreenConfigSet composites;
    MultiDisplayScreenConfigSet multiDisplays;
    std::map<std::u16string, ScreenDisplayMode> displayModes;
    ReferencePoints expectedPoints = DefaultReferencePoints();
    // What to show of the user's copy when the shipped file was read in its
    // place (PassedOverNotice); empty when it was not.
    std::string userCopyPassedOver;
    // What to show of a "ui_config" calibration that folds the screen
    // (RefusedCalibrationNotice); empty when there is none.
    std::string calibrationRefused;
};

// Reads `file` (ConfigFileLocation::Read). Each part that cannot be read is
// logged once through `logError` and left empty (or at its defaults). A
// calibration that folds the screen is said on standard error as well.
PanelConfiguration LoadPanelConfiguration(const ConfigFileLocation& file,
                                          const std::function<void(const std::string&)>& logError);

}  // namespace KX_MT_Service
