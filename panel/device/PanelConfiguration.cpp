/*
 * Builds a PanelConfiguration from one read of the config file, parsed with tinyxml2, filling each
 * section on its own so that a section that fails is logged and keeps its defaults while the
 * others still load. A read error skips parsing and is logged as a file-open error; the document
 * then stays empty, root is null and every section lookup gives null. A ui_config calibration that
 * CheckCalibration refuses is said once straight away and also kept as box text for later display.
 */
#include "panel/device/PanelConfiguration.h"

#include "commonlib/config/ConfigValues.h"
#include "commonlib/log/OnceNotice.h"
#include "commonlib/text/StringHelpers.h"

namespace KX_MT_Service {

PanelConfiguration LoadPanelConfiguration(const ConfigFileLocation& file,
                                          const std::function<void(const std::string&)>& logError) {
    PanelConfiguration configuration;
    tinyxml2::XMLDocument document;
    const ConfigFileLocation::Text read = file.Read();
    // The passed-over notice is built only when the read reports a passed-over user copy;
    // otherwise the field stays empty.
    if (!read.userCopyPassedOver.empty()) {
        configuration.userCopyPassedOver = PassedOverNotice(read, NoticeLayout::Box);
    }
    const tinyxml2::XMLError loaded = read.error.empty() ? document.Parse(read.text.c_str(), read.text.size())
                                                         : tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;
    if (loaded != tinyxml2::XML_SUCCESS) {
        // The reader gives the line of a parse error but not its column.
        logError(FormatString("fail to load cfg file:%s, error:%s,at line %d\n", read.path.c_str(),
                              tinyxml2::XMLDocument::ErrorIDToName(loaded), document.ErrorLineNum()));
    }
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    const auto section = [root](const char* name) {
        return root != nullptr ? root->FirstChildElement(name) : nullptr;
    };
    // Unlike the other sections, composites are read from the whole document rather than from a
    // child of root.
    if (!LoadCompositeScreenConfigs(document, configuration.composites)) logError(" Init composite device fail\n");
    const tinyxml2::XMLElement* grids = section("multi_display_screen_manager");
    if (grids == nullptr || !ParseMultiDisplayManager(configuration.multiDisplays, *grids)) {
        logError(" read multi display screen cfg fail\n");
    }
    const tinyxml2::XMLElement* displayMode = section("display_mode");
    // The extra display_mode message appears only when a root exists; with an empty document only
    // the generic failure below is logged.
    if (root != nullptr && displayMode == nullptr) logError(" get the display_mode ele fail\n");
    if (displayMode == nullptr || !ParseScreenDisplayModes(*displayMode, configuration.displayModes)) {
        logError(" read display mode fail\n");
    }
    const tinyxml2::XMLElement* ui = section("ui_config");
    CalibrationMatrix matrix{};
    ReferencePoints points = DefaultReferencePoints();
    // expectedPoints is replaced only when ReadUiCalibration succeeds, so a missing or unreadable
    // ui_config keeps DefaultReferencePoints.
    if (ui != nullptr && ReadUiCalibration(*ui, matrix, points)) {
        configuration.expectedPoints = points;
        // An unset matrix is not checked and counts as no fault; any other matrix goes through
        // CheckCalibration.
        const CalibrationFault fault = IsUnsetCalibration(matrix) ? CalibrationFault::None : CheckCalibration(matrix);
        if (fault != CalibrationFault::None) {
            // The same fault gives two texts: a line said now and a box stored for
            // PanelDevices::TellOfRefusedSettings.
            SayAndLogOnce(RefusedCalibrationNotice(read.path, fault, NoticeLayout::Line));
            configuration.calibrationRefused = RefusedCalibrationNotice(read.path, fault, NoticeLayout::Box);
        }
    } else {
        logError(" read calibrate config fail\n");
    }
    return configuration;
}

}  // namespace KX_MT_Service
