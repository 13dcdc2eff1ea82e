/*
 * Tests the choice OpenHidSystem makes from KORVEX_SIM_FRAMES, the scenarios it plays and how
 * their failures are reported, and the epoch SimulationEpoch returns with and without
 * KORVEX_SIM_EPOCH.
 */
#include "commonlib/device/OpenHidSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "commonlib/device/CUsbHid.h"
#include "commonlib/device/sim/SimulatedHidSystem.h"
#include "platform/clock/FakeClock.h"
#include "platform/hid/LinuxHidSystem.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

// Sets the frames variable for one scope and unsets it at the end, so code after the scope sees
// the machine's devices.
class SimSelection {
public:
    explicit SimSelection(const std::string& value) { setenv("KORVEX_SIM_FRAMES", value.c_str(), 1); }
    ~SimSelection() { unsetenv("KORVEX_SIM_FRAMES"); }
};

TEST(OpenHidSystemTest, SelectsTheSimulatedFramesOfTheVariable) {
    {
        SimSelection selection("demo");
        auto system = OpenHidSystem();
        ASSERT_NE(dynamic_cast<SimulatedHidSystem*>(system.get()), nullptr);
        const auto devices = system->Enumerate();
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].attributes.vendorId, kFrameVendorId);
        EXPECT_EQ(devices[0].caps.usagePage, kFrameUsagePage);
        // The device's version number is derived from the scenario frame's firmware value through
        // UsbVersionOf.
        EXPECT_EQ(devices[0].attributes.versionNumber, SimulatedFrame::UsbVersionOf(DemoScenario().frames[0].firmware));
    }
    testing_support::TempDir dir;
    dir.WriteFile("two.txt",
                  "frame A1 firmware=250 leds=10,10 size_mm=100,100 axes=1,1 offset=0,0 rate=50\n"
                  "frame A2 firmware=123 leds=10,10 size_mm=100,100 axes=1,1 offset=0,0 rate=50\n");
    dir.WriteFile("bad.txt", "frame A1 firmware=250\n");
    {
        SimSelection selection(dir.str() + "two.txt");
        EXPECT_EQ(OpenHidSystem()->Enumerate().size(), 2u);
    }
    // A scenario that cannot be played gives no frames and says why on
    // standard error, also with no log open.
    for (const std::string name : {"bad.txt", "missing.txt"}) {
        SCOPED_TRACE(name);
        SimSelection selection(dir.str() + name);
        ::testing::internal::CaptureStderr();
        auto system = OpenHidSystem();
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_NE(dynamic_cast<SimulatedHidSystem*>(system.get()), nullptr);
        EXPECT_TRUE(system->Enumerate().empty());
        // The message must follow a ": " prefix, and the captured text must end with a line end.
        const std::string why = name == "bad.txt" ? "simulated frames: line 1: " : "simulated frames: cannot open ";
        EXPECT_NE(said.find(": " + why), std::string::npos) << said;
        EXPECT_TRUE(!said.empty() && said.back() == '\n') << said;
    }
    unsetenv("KORVEX_SIM_FRAMES");
    EXPECT_EQ(dynamic_cast<SimulatedHidSystem*>(OpenHidSystem().get()), nullptr);
}

TEST(OpenHidSystemTest, TheScenarioStartsAtTheEpochOfTheVariable) {
    SimSelection selection("demo");
    // The fake clock's 50000 becomes the epoch whenever the variable is unset or is not a whole
    // number, as with "12x".
    platform::FakeClock clock(std::chrono::system_clock::time_point{}, 50000);
    EXPECT_EQ(SimulationEpoch(*OpenHidSystem(clock)), 50000u);
    setenv(kSimulationEpochVariable, "12345", 1);
    EXPECT_EQ(SimulationEpoch(*OpenHidSystem(clock)), 12345u);
    setenv(kSimulationEpochVariable, "12x", 1);
    EXPECT_EQ(SimulationEpoch(*OpenHidSystem(clock)), 50000u);
    unsetenv(kSimulationEpochVariable);
    // The machine's system plays no scenario, so it has no epoch.
    EXPECT_EQ(SimulationEpoch(*platform::MakeLinuxHidSystem()), std::nullopt);
}

}  // namespace
}  // namespace KX_MT_Service
