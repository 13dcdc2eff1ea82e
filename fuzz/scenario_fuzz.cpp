// A scenario file of simulated frames, parsed and then played: the frames'
// reports and, for light models, light frames at a few moments.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/device/sim/LightFrameEncoder.h"
#include "commonlib/scenario/Scenario.h"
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
        const LightFrameEncoder light(config, scenario->FaultsOf(config.serial));
        // The max-light table only for frames small enough to have one.
        if (frame.HasBulkInterface() && light.Layout().Fits()) light.MaxLightBlock();
        for (const std::uint64_t ms : {0ull, 17ull, 1000ull, 123456789ull}) {
            frame.FrameReports(ms);
            const std::vector<SimDisc> discs = scenario->DiscsAt(config.serial, ms);
            // Light models also send light frames over their bulk interface.
            if (frame.HasBulkInterface()) light.LightBlock(discs, ms, ms);
        }
    }
    return 0;
}
