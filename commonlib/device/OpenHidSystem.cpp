#include "commonlib/device/OpenHidSystem.h"

#include <cstdlib>
#include <string>

#include "commonlib/device/sim/Scenario.h"
#include "commonlib/device/sim/SimulatedHidSystem.h"
#include "commonlib/log/ErrorLog.h"
#include "platform/hid/LinuxHidSystem.h"

namespace KX_MT_Service {

std::unique_ptr<platform::HidSystem> OpenHidSystem(platform::Clock& clock) {
    const char* selection = std::getenv("KORVEX_SIM_FRAMES");
    if (selection == nullptr || *selection == '\0') return platform::MakeLinuxHidSystem();
    Scenario scenario;
    const std::string source = selection;
    if (source == "demo") {
        scenario = DemoScenario();
    } else {
        std::string error;
        if (!LoadScenarioFile(source, scenario, error)) {
            GetErrorLog().LogError("simulated frames: %s\n", error.c_str());
            scenario = Scenario{};
        }
    }
    GetErrorLog().Log("simulated frames: %zu from %s\n", scenario.frames.size(), source.c_str());
    return std::make_unique<SimulatedHidSystem>(scenario, clock);
}

}  // namespace KX_MT_Service
