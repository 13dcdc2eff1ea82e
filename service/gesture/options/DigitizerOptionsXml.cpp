/*
 * Reads and writes the digitizer_options XML element and resolves per-application records against
 * a global record, treating any negative field as unset. Parsing fills the global record, then
 * gives each named application a record that starts unset, takes the attributes present and is
 * resolved field by field. Updating writes only set fields into group elements that already exist.
 * Resolved records are snapshots: after the global record changes, ResolveDigitizerAppOptions must
 * run before a lookup sees it.
 */
#include "service/gesture/options/DigitizerOptionsXml.h"

#include <algorithm>
#include <cstdio>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/config/ConfigValues.h"

namespace KX_MT_Service {

namespace {

// Logged through a "%s" format by both the parser and the updater; the trailing newline is part of
// the text the tests match.
constexpr char kGlobalMissing[] = "load global option of digitizer_options fail.\n";

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

template <typename T>
void Take(const std::optional<T>& value, T& field) {
    if (value) field = *value;
}

// A missing group element leaves all of its fields untouched; enables are stored as 1 or 0.
void ReadGroups(const tinyxml2::XMLElement& parent, DigitizerOptions& options) {
    if (const tinyxml2::XMLElement* click = parent.FirstChildElement("dbclick_optimize")) {
        if (const auto enable = ReadBoolAttribute(*click, "enable")) options.dbclickEnable = *enable ? 1 : 0;
        Take(ReadIntAttribute(*click, "interval"), options.dbclickInterval);
        Take(ReadRealAttribute(*click, "dis"), options.dbclickDistance);
    }
    if (const tinyxml2::XMLElement* writing = parent.FirstChildElement("writing_optimize")) {
        if (const auto enable = ReadBoolAttribute(*writing, "enable")) options.writingEnable = *enable ? 1 : 0;
        Take(ReadRealAttribute(*writing, "max_length_of_pen_up"), options.maxLengthOfPenUp);
        Take(ReadIntAttribute(*writing, "max_wait_frame_count"), options.maxWaitFrameCount);
        Take(ReadRealAttribute(*writing, "ratio_area_decrease_to"), options.ratioAreaDecreaseTo);
    }
}

// Negative writes nothing and leaves any existing attribute; zero writes "false", any positive
// value "true".
void WriteEnable(tinyxml2::XMLElement& element, std::int32_t value) {
    if (value >= 0) element.SetAttribute("enable", value != 0 ? "true" : "false");
}

void WriteInt(tinyxml2::XMLElement& element, const char* name, std::int32_t value) {
    if (value >= 0) element.SetAttribute(name, std::to_string(value).c_str());
}

// "%f" always gives six decimals, so 2.25 is written as "2.250000".
void WriteReal(tinyxml2::XMLElement& element, const char* name, double value) {
    if (value < 0) return;
    char text[512];
    std::snprintf(text, sizeof(text), "%f", value);
    element.SetAttribute(name, text);
}

// Group elements are never created or removed, and attributes for unset fields stay as they were
// in the document.
void WriteGroups(tinyxml2::XMLElement& parent, const DigitizerOptions& options) {
    if (tinyxml2::XMLElement* click = parent.FirstChildElement("dbclick_optimize")) {
        WriteEnable(*click, options.dbclickEnable);
        WriteInt(*click, "interval", options.dbclickInterval);
        WriteReal(*click, "dis", options.dbclickDistance);
    }
    if (tinyxml2::XMLElement* writing = parent.FirstChildElement("writing_optimize")) {
        WriteEnable(*writing, options.writingEnable);
        WriteReal(*writing, "max_length_of_pen_up", options.maxLengthOfPenUp);
        WriteInt(*writing, "max_wait_frame_count", options.maxWaitFrameCount);
        WriteReal(*writing, "ratio_area_decrease_to", options.ratioAreaDecreaseTo);
    }
}

// Each unset (negative) field takes the default's value.
DigitizerOptions Resolve(DigitizerOptions options, const DigitizerOptions& defaults) {
    if (options.dbclickEnable < 0) options.dbclickEnable = defaults.dbclickEnable;
    if (options.dbclickInterval < 0) options.dbclickInterval = defaults.dbclickInterval;
    if (options.dbclickDistance < 0) options.dbclickDistance = defaults.dbclickDistance;
    if (options.writingEnable < 0) options.writingEnable = defaults.writingEnable;
    if (options.maxLengthOfPenUp < 0) options.maxLengthOfPenUp = defaults.maxLengthOfPenUp;
    if (options.maxWaitFrameCount < 0) options.maxWaitFrameCount = defaults.maxWaitFrameCount;
    if (options.ratioAreaDecreaseTo < 0) options.ratioAreaDecreaseTo = defaults.ratioAreaDecreaseTo;
    return options;
}

}  // namespace

// Only ASCII A-Z is folded, so "Paint.exe" and "paint.exe" are one key in the application map.
bool CaseInsensitiveLess::operator()(const std::string& left, const std::string& right) const {
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                        [](char a, char b) { return LowerAscii(a) < LowerAscii(b); });
}

// Only the enables are set here; the other fields keep the defaults of DigitizerOptions.
DigitizerOptions UnsetDigitizerOptions() {
    DigitizerOptions options;
    options.dbclickEnable = -1;
    options.writingEnable = -1;
    return options;
}

bool ParseDigitizerOptions(const tinyxml2::XMLElement& element, DigitizerAppOptionsSet& set) {
    const tinyxml2::XMLElement* global = element.FirstChildElement("global");
    if (global == nullptr) {
        GetErrorLog().LogError("%s", kGlobalMissing);
        return false;
    }
    // The global record is finished before any application resolves against it.
    ReadGroups(*global, set.global);
    for (const tinyxml2::XMLElement* app = element.FirstChildElement("app_options"); app != nullptr;
         app = app->NextSiblingElement("app_options")) {
        const char* name = app->Attribute("name");
        if (name == nullptr) continue;
        DigitizerAppOptions entry;
        entry.asRead = UnsetDigitizerOptions();
        ReadGroups(*app, entry.asRead);
        entry.resolved = Resolve(entry.asRead, set.global);
        // emplace keeps an entry already stored under a case-insensitively equal name, so the
        // first in document order wins.
        set.apps.emplace(name, entry);
    }
    return true;
}

void UpdateDigitizerOptions(tinyxml2::XMLElement& element, const DigitizerAppOptionsSet& set) {
    if (tinyxml2::XMLElement* global = element.FirstChildElement("global")) {
        WriteGroups(*global, set.global);
    } else {
        // A missing global element is logged, but the applications are still written.
        GetErrorLog().LogError("%s", kGlobalMissing);
    }
    for (tinyxml2::XMLElement* app = element.FirstChildElement("app_options"); app != nullptr;
         app = app->NextSiblingElement("app_options")) {
        const char* name = app->Attribute("name");
        if (name == nullptr) continue;
        // The as-read record is written, so values inherited from the global record are not copied
        // into application elements; elements with no entry in set are left alone.
        if (const auto found = set.apps.find(name); found != set.apps.end()) WriteGroups(*app, found->second.asRead);
    }
}

void ResolveDigitizerAppOptions(DigitizerAppOptionsSet& set) {
    for (auto& [name, entry] : set.apps) entry.resolved = Resolve(entry.asRead, set.global);
}

DigitizerOptions GetDigitizerOptionsForApp(const std::string& name, const DigitizerAppOptionsSet& set) {
    const auto found = set.apps.find(name);
    // An unknown name falls back to the current global record, not a resolved snapshot.
    return found != set.apps.end() ? found->second.resolved : set.global;
}

}  // namespace KX_MT_Service
