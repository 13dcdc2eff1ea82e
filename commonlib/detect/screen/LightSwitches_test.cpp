#include "commonlib/detect/screen/LightSwitches.h"

#include <gtest/gtest.h>

namespace KX_MT_Service {
namespace {

TEST(LightSwitches, AutoScaleFollowsTheOptionAndTheParserSettings) {
    struct Case {
        bool option;
        bool autoScaleSetting;
        bool averageLightSetting;
        bool autoScale;
        std::int32_t skip;
        bool environmentLight;
    };
    const Case cases[] = {
        // Options allowing auto scale: the parser decides both switches.
        {true, true, false, true, 100, false},
        {true, true, true, true, 100, true},
        {true, false, false, false, 0, false},
        {true, false, true, false, 0, true},
        // Options forbidding it: no auto scale, the ambient light averaged.
        {false, true, false, false, 0, true},
        {false, true, true, false, 0, true},
        {false, false, false, false, 0, true},
        {false, false, true, false, 0, true},
    };
    for (const Case& c : cases) {
        for (const bool edge : {false, true}) {
            SCOPED_TRACE(testing::Message() << "option " << c.option << ", auto_scale " << c.autoScaleSetting
                                            << ", average_environment_light " << c.averageLightSetting << ", edge "
                                            << edge);
            // A skip count left over from before is replaced either way.
            LightSwitches switches{!c.autoScale, !c.environmentLight, 37, edge};
            DecideAutoScaleSwitches(switches, c.option, c.autoScaleSetting, c.averageLightSetting);
            EXPECT_EQ(switches.autoScale, c.autoScale);
            EXPECT_EQ(switches.skipCount, c.skip);
            EXPECT_EQ(switches.environmentLight, c.environmentLight);
            EXPECT_EQ(switches.edgeReflection, edge);
        }
    }
}

}  // namespace
}  // namespace KX_MT_Service
