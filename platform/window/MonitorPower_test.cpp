#include "platform/window/MonitorPower.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/window/FakeDisplayPower.h"

namespace platform {
namespace {

using Level = DisplayPower::Level;

struct PowerCase {
    const char* name;
    bool foundEnabled;
    // The levels asked for in turn; nothing stands for the end of the object.
    std::vector<std::optional<Level>> steps;
    bool enabledAfter;
    Level levelAfter;
};

// Power management is enabled only to force a level, and what was found is
// back once the display is on again or the object ends.
TEST(MonitorPowerTest, PowerManagementFoundOffIsOffAgainWhenTheDisplayComesOnAndAtTheEnd) {
    const PowerCase cases[] = {
        {"off, then on", false, {Level::Off, Level::On}, false, Level::On},
        {"standby, off, then on", false, {Level::Standby, Level::Off, Level::On}, false, Level::On},
        {"off, then the end", false, {Level::Off, std::nullopt}, false, Level::On},
        {"on alone", false, {Level::On, std::nullopt}, false, Level::On},
        {"found on: off, then on", true, {Level::Off, Level::On}, true, Level::On},
        {"found on: off, then the end", true, {Level::Off, std::nullopt}, true, Level::Off},
        {"off, on, off again, then the end", false, {Level::Off, Level::On, Level::Off, std::nullopt}, false,
         Level::On},
    };
    for (const PowerCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDisplayPower display;
        display.enabled = c.foundEnabled;
        std::optional<MonitorPower> power(std::in_place, display);
        for (const std::optional<Level>& step : c.steps) {
            if (!step) {
                power.reset();
                continue;
            }
            ASSERT_TRUE(power.has_value());
            EXPECT_TRUE(power->Take(*step));
            EXPECT_EQ(display.level, *step);
        }
        EXPECT_EQ(display.enabled, c.enabledAfter);
        EXPECT_EQ(display.level, c.levelAfter);
        EXPECT_EQ(display.refusedForces, 0);
    }
}

TEST(MonitorPowerTest, PowerManagementTurnedOffByOthersMeanwhileIsLeftOff) {
    FakeDisplayPower display;
    MonitorPower power(display);
    ASSERT_TRUE(power.Take(Level::Off));
    // As `xset -dpms` does while the display is off.
    display.SetEnabled(false);
    EXPECT_TRUE(power.Take(Level::On));
    EXPECT_FALSE(display.enabled);
    EXPECT_EQ(display.refusedForces, 0) << "no level is forced while power management is off";
}

TEST(MonitorPowerTest, WithoutPowerManagementNothingIsTaken) {
    FakeDisplayPower display;
    display.present = false;
    MonitorPower power(display);
    for (Level level : {Level::Off, Level::Standby, Level::On}) EXPECT_FALSE(power.Take(level));
    EXPECT_FALSE(display.enabled);
    EXPECT_EQ(display.level, Level::On);
}

}  // namespace
}  // namespace platform
