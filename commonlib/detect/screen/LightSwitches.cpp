/*
 * Sets the auto-scale switches; for example, options forbidding auto scale always turn ambient
 * averaging on and set the skip count to 0.
 */
#include "commonlib/detect/screen/LightSwitches.h"

namespace KX_MT_Service {

void DecideAutoScaleSwitches(LightSwitches& switches, bool autoScaleOption, bool autoScaleSetting,
                             bool averageLightSetting) {
    switches.autoScale = autoScaleOption && autoScaleSetting;
    switches.skipCount = switches.autoScale ? kAutoScaleSkipFrames : 0;
    switches.environmentLight = !autoScaleOption || averageLightSetting;
}

}  // namespace KX_MT_Service
