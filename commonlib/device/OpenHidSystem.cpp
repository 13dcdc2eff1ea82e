/*
 * Chooses the HID system at start-up from environment variables: the machine's devices when the
 * frames variable is unset or empty, otherwise a SimulatedHidSystem playing the built-in scenario
 * or one read from a file. The simulated system's time starts at the epoch variable when that
 * holds a number, and SimulationEpoch reads that start back from any system.
 */
#include "commonlib/device/OpenHidSystem.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commonlib/scenario/Scenario.h"
#include "commonlib/device/sim/SimulatedHidSystem.h"
#include "commonlib/log/ErrorLog.h"
#include "commonlib/log/OnceNotice.h"
#include "platform/files/PathVariables.h"
#include "platform/hid/LinuxHidSystem.h"

namespace KX_MT_Service {
namespace {

// Parses the epoch variable as one whole decimal number; unset or empty is silent, while text with
// anything left over, such as "12x", is logged, and in every such case nullopt lets the simulated
// system take its start from the clock.
std::optional<std::uint64_t> EpochOfEnvironment() {
    const char* text = std::getenv(kSimulationEpochVariable);
    if (text == nullptr || *text == '\0') return std::nullopt;
    std::uint64_t value = 0;
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value);
    if (result.ec != std::errc() || result.ptr != end) {
        GetErrorLog().LogError("%s is not a number, the scenario starts now\n", kSimulationEpochVariable);
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::unique_ptr<platform::HidSystem> OpenHidSystem(platform::Clock& clock) {
    const char* selection = std::getenv(platform::kSimFramesVariable);
    if (selection == nullptr || *selection == '\0') return platform::MakeLinuxHidSystem();
    Scenario scenario;
    const std::string source = selection;
    if (source == platform::kBuiltInScenario) {
        scenario = DemoScenario();
    } else {
        std::string error;
        if (!LoadScenarioFile(source, scenario, error)) {
            GetErrorLog().LogError("simulated frames: %s\n", error.c_str());
            // Also where the user sees it with logging off: a scenario that
            // plays nothing otherwise leaves no trace.
            SayOnce("simulated frames: " + error);
            // A failed load still yields a simulated system, but one that plays no frames.
            scenario = Scenario{};
        }
    }
    GetErrorLog().Log("simulated frames: %zu from %s\n", scenario.frames.size(), source.c_str());
    return std::make_unique<SimulatedHidSystem>(scenario, clock, EpochOfEnvironment());
}

std::optional<std::uint64_t> SimulationEpoch(platform::HidSystem& system) {
    const auto* simulated = dynamic_cast<const SimulatedHidSystem*>(&system);
    if (simulated == nullptr) return std::nullopt;
    return simulated->OriginMs();
}

}  // namespace KX_MT_Service
