#include "panel/device/PanelConfiguration.h"

#include "commonlib/config/ConfigValues.h"
#include "commonlib/text/StringHelpers.h"

namespace KX_MT_Service {

PanelConfiguration LoadPanelConfiguration(const std::string& path,
                                          const std::function<void(const std::string&)>& logError) {
    PanelConfiguration configuration;
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLError loaded = LoadConfigFile(path, document);
    if (loaded != tinyxml2::XML_SUCCESS) {
        // The reader gives the line of a parse error but not its column.
        logError(FormatString("fail to load cfg file:%s, error:%s,at line %d\n", path.c_str(),
                              tinyxml2::XMLDocument::ErrorIDToName(loaded), document.ErrorLineNum()));
    }
    if (!LoadCompositeScreenConfigs(document, configuration.composites)) logError(" Init composite device fail\n");
    if (!LoadMultiDisplayConfig(configuration.multiDisplays, path)) logError(" read multi display screen cfg fail\n");
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    const tinyxml2::XMLElement* ui = root != nullptr ? root->FirstChildElement("ui_config") : nullptr;
    CalibrationMatrix matrix{};
    ReferencePoints points = DefaultReferencePoints();
    if (ui != nullptr && ReadUiCalibration(*ui, matrix, points)) {
        configuration.expectedPoints = points;
    } else {
        logError(" read calibrate config fail\n");
    }
    return configuration;
}

}  // namespace KX_MT_Service
