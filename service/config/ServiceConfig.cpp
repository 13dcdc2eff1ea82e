/*
 * Holds config.xml as a tinyxml2 document and keeps pointers to its sections, binding them again
 * and re-reading the UI calibration and the multi-display set on every Parse. Load reads the file
 * through ConfigFileLocation and keeps the printed text as savedText_. Save writes the printed
 * document to the location's save path and replaces savedText_, and DiscardChanges parses
 * savedText_ again, so the document can always go back to what was last read or written. The
 * setters change only the document and the in-memory copies; UpdateSubDisplayCalibration is the
 * one that also saves. The section pointers point into document_, so after every Parse or Clear of
 * the document they must be bound again or cleared.
 */
#include "service/config/ServiceConfig.h"

#include <cstdio>

#include "commonlib/detect/settings/XmlValues.h"
#include "commonlib/log/ErrorLog.h"
#include "commonlib/log/OnceNotice.h"
#include "commonlib/text/StringHelpers.h"
#include "commonlib/config/ConfigValues.h"

namespace KX_MT_Service {
namespace {

std::string PrintDocument(const tinyxml2::XMLDocument& document) {
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    // CStrSize counts the terminating null, so one is taken off; this printed form, not the raw
    // file text, is what savedText_ holds and what Save writes.
    return std::string(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
}

}  // namespace

ServiceConfig::ServiceConfig() : referencePoints_(DefaultReferencePoints()) {}

void ServiceConfig::ClearSections() { sections_.fill(nullptr); }

tinyxml2::XMLElement* ServiceConfig::Section(ConfigSection section) const {
    return sections_[static_cast<std::size_t>(section)];
}

bool ServiceConfig::Load(const ConfigFileLocation& location) {
    // State from an earlier load is reset before the read, so a failed load leaves loaded_ false
    // and no sections bound into the previous document.
    location_ = location;
    const ConfigFileLocation::Text file = location.Read();
    fileName_ = file.path;
    userCopyPassedOver_ = file.userCopyPassedOver;
    loaded_ = false;
    savedText_.clear();
    ClearSections();
    if (!file.error.empty() || document_.Parse(file.text.c_str(), file.text.size()) != tinyxml2::XML_SUCCESS) {
        // Standard output may carry the control link, so the reason goes to standard error.
        if (!file.error.empty()) {
            std::fprintf(stderr, "load cfg file:%s failed:%s\n", file.path.c_str(), file.error.c_str());
        } else {
            const XmlErrorPlace place = ErrorPlaceOf(document_);
            std::fprintf(stderr, "load cfg file:%s failed:%s,(%d,%d)\n", file.path.c_str(), document_.ErrorStr(),
                         place.row, place.column);
        }
        // Clearing drops whatever a failed parse left behind; with loaded_ still false, Save then
        // refuses to write.
        document_.Clear();
        return false;
    }
    loaded_ = true;
    // savedText_ is taken before Parse, so a file that parses false can still be restored to what
    // was read, and saved.
    savedText_ = PrintDocument(document_);
    return Parse();
}

bool ServiceConfig::Parse() {
    // The previous bindings point into the old content, so they are dropped before anything else.
    ClearSections();
    multiDisplayConfigs_.Clear();
    // The root is the first child element, whatever its name, and each section is the first child
    // with its name, so a second `server` is never bound.
    tinyxml2::XMLElement* root = document_.FirstChildElement();
    if (root == nullptr) {
        return false;
    }
    bool result = true;
    Ref(ConfigSection::GestureTolerance) = root->FirstChildElement("gesture_tolerance");
    Ref(ConfigSection::Server) = root->FirstChildElement("server");
    Ref(ConfigSection::UiConfig) = root->FirstChildElement("ui_config");
    Ref(ConfigSection::Tuio) = root->FirstChildElement("tuio");
    if (Section(ConfigSection::Tuio) == nullptr) {
        GetErrorLog().LogError(" get the tuio ele fail\n");
    }
    Ref(ConfigSection::RecordOption) = root->FirstChildElement("record_option");

    // The calibration is read only when all three sections exist; otherwise result stays true and
    // the calibration and reference points keep their previous values.
    if (Section(ConfigSection::GestureTolerance) != nullptr && Section(ConfigSection::Server) != nullptr &&
        Section(ConfigSection::UiConfig) != nullptr) {
        result = ReadUiCalibration(*Section(ConfigSection::UiConfig), uiCalibration_, referencePoints_);
    }

    // The digitizer options are never bound; they keep their construction values.
    GetErrorLog().LogError(" get digitizer_options ele fail\n");

    tinyxml2::XMLElement* manager = root->FirstChildElement("multi_display_screen_manager");
    Ref(ConfigSection::MultiDisplayScreenManager) = manager;
    // Without the manager section the parse result is the calibration result alone.
    if (manager == nullptr) {
        GetErrorLog().LogError(" get the multi display screen manager ele fail\n");
        return result;
    }
    // A failed calibration read ends the parse before the manager, so multiDisplayConfigs_ stays
    // empty after the Clear above.
    if (!result) {
        return false;
    }
    return ParseMultiDisplayManager(multiDisplayConfigs_, *manager);
}

bool ServiceConfig::Save() {
    // loaded_ is false before any Load and after a Load that could not read the file as XML, so a
    // document built by hand is never written.
    if (!loaded_) {
        GetErrorLog().LogError(" refuse to save cfg file:%s, it was not loaded\n", fileName_.c_str());
        saveFailure_ = "config.xml is not saved: " + fileName_ + " could not be read at start";
        SayOnce(saveFailure_);
        return false;
    }
    const std::string& path = location_.SavePath();
    // Over a passed-over user copy, DiscardChanges also undoes the change in memory, so memory
    // keeps matching the shipped file that was loaded.
    if (!userCopyPassedOver_.empty()) {
        GetErrorLog().LogError(" refuse to save cfg file:%s, it was passed over at start\n", path.c_str());
        saveFailure_ = "config.xml is not saved: " + path +
                       " was not used at start; mend it, or move it away to start again from the shipped settings, "
                       "and start the service again";
        SayOnce(saveFailure_);
        DiscardChanges();
        return false;
    }
    const std::string text = PrintDocument(document_);
    std::string error;
    // On a failed write the document goes back to savedText_, so it keeps matching the file on
    // disk.
    if (!location_.Save(text, &error)) {
        GetErrorLog().LogError(" save cfg file:%s failed:%s\n", path.c_str(), error.c_str());
        // The panel only hears that the change failed, and the log is off as shipped.
        saveFailure_ = "config.xml could not be saved: " + error;
        SayOnce(saveFailure_);
        DiscardChanges();
        return false;
    }
    // After the first successful save fileName_ moves from the read path to the save path, and
    // savedText_ becomes the new point DiscardChanges returns to.
    fileName_ = path;
    savedText_ = text;
    return true;
}

bool ServiceConfig::DiscardChanges() {
    // When the saved text no longer parses, the sections are cleared so no pointer outlives its
    // content.
    if (document_.Parse(savedText_.c_str(), savedText_.size()) != tinyxml2::XML_SUCCESS) {
        ClearSections();
        return false;
    }
    return Parse();
}

bool ServiceConfig::SaveAndParse() {
    // Save rolls the document back itself on failure, so nothing is left to undo here.
    if (!Save()) {
        return false;
    }
    return Parse();
}

bool ServiceConfig::SetUiCalibration(const CalibrationMatrix& matrix) {
    tinyxml2::XMLElement* uiConfig = Section(ConfigSection::UiConfig);
    // Fails without a bound ui_config or a calibration child, and the stored matrix then stays as
    // it was.
    tinyxml2::XMLElement* calibration = uiConfig ? uiConfig->FirstChildElement("calibration") : nullptr;
    if (calibration == nullptr) {
        GetErrorLog().LogError(" get %s ele error\n", "calibration");
        return false;
    }
    uiCalibration_ = matrix;
    WriteUiCalibration(*calibration, matrix);
    return true;
}

bool ServiceConfig::WritePhysicalScreenCalibration(const PhysicalScreenConfig& screen) {
    tinyxml2::XMLElement* root = document_.FirstChildElement();
    // An empty serial would match any screen.
    if (root == nullptr || screen.serialNumber.empty()) {
        return false;
    }
    // The serial is narrowed for the attribute lookup; the search stops at the first
    // composite_screen holding a match, so a later duplicate is never written.
    const std::string serial = WideStringToString(screen.serialNumber);
    for (tinyxml2::XMLElement* composite = root->FirstChildElement("composite_screen"); composite != nullptr;
         composite = composite->NextSiblingElement("composite_screen")) {
        if (tinyxml2::XMLElement* physical =
                FindChildByAttribute(serial, *composite, "physical_screen", "serial_number")) {
            WriteScreenCalibration(*physical, screen.calibration);
            return true;
        }
    }
    return false;
}

bool ServiceConfig::GetSubDisplays(const std::u16string& serial, SubDisplayMap& out) const {
    if (Section(ConfigSection::MultiDisplayScreenManager) == nullptr) {
        return false;
    }
    MultiDisplayScreenConfig config;
    // FindBySerial fills a copy of the matching configuration; only its cells are handed back.
    if (!MultiDisplayScreenConfigSet::FindBySerial(config, multiDisplayConfigs_, serial)) {
        return false;
    }
    out = config.subDisplays;
    return true;
}

bool ServiceConfig::UpdateSubDisplayCalibration(const std::u16string& serial, const SubDisplayMap& subDisplays) {
    tinyxml2::XMLElement* manager = Section(ConfigSection::MultiDisplayScreenManager);
    std::u16string name;
    // The configuration's name is needed to find its mds_configure element in the document.
    if (manager == nullptr || !multiDisplayConfigs_.FindConfigName(serial, name)) {
        return false;
    }
    // Memory is updated first and the document follows, which is why a missing element below needs
    // the set rebuilt.
    if (!MultiDisplayScreenConfigSet::UpdateSubDisplays(multiDisplayConfigs_, subDisplays, serial)) {
        return false;
    }
    tinyxml2::XMLElement* configure =
        FindChildByAttribute(WideStringToString(name), *manager, "mds_configure", "name");
    if (configure == nullptr) {
        // Rebuild the set from the unchanged document, so memory and file agree.
        Parse();
        return false;
    }
    for (const auto& [cell, screen] : subDisplays) {
        // Each cell is found by its row and column; a cell with no matching sub_display_screen
        // element is not written to the document.
        tinyxml2::XMLElement* element = FindChildByIntAttributes(
            *configure, {{"row_in_matrix", cell.first}, {"col_in_matrix", cell.second}}, "sub_display_screen");
        if (element != nullptr) {
            WriteSubDisplayScreen(*element, screen);
        }
    }
    // The reparse rebuilds the set from the saved document, so cells that had no element there do
    // not survive; on a failed save, Save has already rolled the document back.
    return SaveAndParse();
}

bool ServiceConfig::LoadDisplayModes(std::map<std::u16string, ScreenDisplayMode>&) const { return false; }

}  // namespace KX_MT_Service
