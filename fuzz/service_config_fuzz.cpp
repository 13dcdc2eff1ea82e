// A "config.xml" file, through the service configuration and every reader of
// its sections, then saved and read back.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "commonlib/calibration/CalibrationCheck.h"
#include "commonlib/config/CompositeScreenConfig.h"
#include "commonlib/config/MultiDisplayConfig.h"
#include "fuzz/FuzzSupport.h"
#include "service/config/ServerOptions.h"
#include "service/config/ServiceConfig.h"
#include "service/config/TuioSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace KX_MT_Service;
    const std::string text = korvex_fuzz::AsText(data, size);
    const std::string path = korvex_fuzz::WriteScratchFile("config.xml", text);

    ServiceConfig config;
    if (config.Load(path)) {
        std::map<std::u16string, ScreenDisplayMode> modes;
        config.LoadDisplayModes(modes);
        for (const auto& entry : config.MultiDisplayConfigs().exact) {
            SubDisplayMap subDisplays;
            config.GetSubDisplays(entry.first, subDisplays);
        }
        // A frame's serial is matched against the file's serial patterns.
        config.MultiDisplayConfigs().ContainsSerial(u"1A2B3C4D5E6F");
        // The check of the single frame's calibration, on what the params read as.
        CheckCalibration(config.UiCalibration());
        config.SaveAndParse();
    }
    CompositeScreenConfigSet composites;
    LoadCompositeScreenConfigs(config.Document(), composites);
    // The members' calibrations, on what their params read as.
    UncalibrateFoldingMembers(composites);
    MultiDisplayScreenConfigSet multiDisplays;
    LoadMultiDisplayConfig(multiDisplays, path);
    // The cells' calibrations, toward the default targets.
    for (const MultiDisplayScreenConfig& grid : multiDisplays.configurations) {
        for (const auto& [cell, screen] : grid.subDisplays) {
            CheckCellCalibration(PointListOf(screen.points), PointListOf(DefaultReferencePoints()), grid.totalRows,
                                 grid.totalCols, cell.first, cell.second);
        }
    }

    TuioOptions tuio;
    LoadTuioSettings(text, tuio);
    ServerOptions server;
    ParseServerOptions(server, text, ServerOptionsReaders{});
    return 0;
}
