// A scenario file of simulated frames, parsed and then played: the frames'
// reports at a few moments and the touches they show.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "commonlib/device/sim/LightFrameEncoder.h"
#include "commonlib/device/sim/Scenario.h"
#include "commonlib/device/sim/SimulatedFrame.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace KX_MT_Service;
    korvex_fuzz::ScratchFolder();
    Scenario parsed;
    std::string error;
    if (!ParseScenario(korvex_fuzz::AsText(data, size), parsed, error)) return 0;
    const auto scenario = std::make_shared<Scenario>(parsed);
    for (const SimFrameConfig& config : scenario->frames) {
        SimulatedFrame frame(config, scenario);
        frame.PropertyReports();
        // Light frames with their faults, for frames small enough to have a max-light table.
        const LightFrameEncoder light(config, scenario->FaultsOf(config.serial));
        if (frame.HasBulkInterface() && light.Layout().Fits()) {
            light.MaxLightBlock();
            light.LightBlock(scenario->DiscsAt(config.serial, 17), 1, 17);
        }
        for (const std::uint64_t ms : {0ull, 17ull, 1000ull, 123456789ull}) {
            frame.FrameReports(ms);
            scenario->DiscsAt(config.serial, ms);
        }
    }
    return 0;
}
