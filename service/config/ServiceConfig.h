#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>

#include <tinyxml2.h>

#include "commonlib/config/CompositeScreenConfig.h"
#include "commonlib/config/ConfigFileLocation.h"
#include "service/config/DigitizerOptions.h"
#include "commonlib/config/DisplayMode.h"
#include "commonlib/config/MultiDisplayConfig.h"
#include "commonlib/config/UiCalibration.h"

namespace KX_MT_Service {

// The sections of "config.xml" the object keeps references to. Only the first
// six of the list below are ever bound; the others always read as absent.
enum class ConfigSection : std::size_t {
    GestureTolerance,
    Server,
    UiConfig,
    RecordOption,
    Tuio,
    CoordinateOption,
    DeviceOption,
    DisplayMode,
    TaskbarOptimization,
    CharmbarOptimization,
    MultiDisplayScreenManager,
    UiOptions,
    DigitizerOptions,
    WinNativeTouch,
};
inline constexpr std::size_t kConfigSectionCount = 14;

// The service's configuration: "config.xml" held in memory as an XML document
// for the life of the process. Every change is made in the document, saved whole
// to the same file and parsed again, so memory and file never differ.
// Not thread-safe: used by one thread at a time.
class ServiceConfig {
public:
    ServiceConfig();
    ServiceConfig(const ServiceConfig&) = delete;
    ServiceConfig& operator=(const ServiceConfig&) = delete;

    // Loads the file to read (the user's copy when it exists, else the shipped
    // default) and returns the parse result; later saves go to the location's
    // save path. When the file cannot be read as XML, prints the reason to
    // standard error, returns false and refuses every later save, so a file is
    // never replaced by what could not be read. So does a user's copy that the
    // location passed over for the shipped default: that default is loaded,
    // and no save goes over the copy. A file that was read but parses false
    // (an incomplete calibration, say) can still be saved: its whole content
    // is in the document.
    bool Load(const ConfigFileLocation& location);
    // Binds the sections and reads `ui_config` and `multi_display_screen_manager`.
    bool Parse();
    // Writes the whole document to the save path of the last load, atomically,
    // making its folder first. Refused (false) when the file could not be read.
    // When the write fails, or is refused over a user's copy that was passed
    // over, the document returns to the content it was loaded or last saved
    // with, and the reason is said once on standard error (SaveFailure).
    bool Save();
    // The line said about the last save that failed or was refused; empty
    // when none did.
    const std::string& SaveFailure() const { return saveFailure_; }
    // Save, then Parse: false when the save fails, else the parse result.
    bool SaveAndParse();

    // Takes the document back to the content it was loaded or last saved
    // with, and parses it again: changes that are not to be kept.
    bool DiscardChanges();

    bool IsLoaded() const { return loaded_; }
    // Where the document was loaded from and is saved to.
    const ConfigFileLocation& Location() const { return location_; }
    // The file the document was last read from or saved to.
    const std::string& FileName() const { return fileName_; }

    tinyxml2::XMLDocument& Document() { return document_; }
    const tinyxml2::XMLDocument& Document() const { return document_; }
    // The bound element of a section, or null.
    tinyxml2::XMLElement* Section(ConfigSection section) const;

    const CalibrationMatrix& UiCalibration() const { return uiCalibration_; }
    const ReferencePoints& GetReferencePoints() const { return referencePoints_; }
    const MultiDisplayScreenConfigSet& MultiDisplayConfigs() const { return multiDisplayConfigs_; }
    const DigitizerOptionsSet& GetDigitizerOptions() const { return digitizerOptions_; }

    // Stores the matrix and writes it into `ui_config`'s `calibration` (no save).
    bool SetUiCalibration(const CalibrationMatrix& matrix);
    // Writes the calibration of the first `physical_screen` with that serial
    // number in any `composite_screen` (no save); false when there is none.
    bool WritePhysicalScreenCalibration(const PhysicalScreenConfig& screen);
    bool GetSubDisplays(const std::u16string& serial, SubDisplayMap& out) const;
    // Updates the cells of the serial's configuration in memory and in the
    // document, saves and parses again; true only when all of it succeeded.
    bool UpdateSubDisplayCalibration(const std::u16string& serial, const SubDisplayMap& subDisplays);
    // `display_mode` is never bound: always false, `modes` unchanged.
    bool LoadDisplayModes(std::map<std::u16string, ScreenDisplayMode>& modes) const;

private:
    tinyxml2::XMLElement*& Ref(ConfigSection section) { return sections_[static_cast<std::size_t>(section)]; }
    void ClearSections();

    tinyxml2::XMLDocument document_;
    ConfigFileLocation location_{std::string()};
    std::string fileName_;
    bool loaded_ = false;
    // The user's copy passed over at load (ConfigFileLocation::Text); saves are refused then.
    std::string userCopyPassedOver_;
    std::string saveFailure_;
    // The text last read from or written to the file.
    std::string savedText_;
    std::array<tinyxml2::XMLElement*, kConfigSectionCount> sections_{};
    MultiDisplayScreenConfigSet multiDisplayConfigs_;
    DigitizerOptionsSet digitizerOptions_;
    ReferencePoints referencePoints_;
    CalibrationMatrix uiCalibration_{};
};

}  // namespace KX_MT_Service
