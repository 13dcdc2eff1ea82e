#pragma once

#include <map>
#include <string>

#include <tinyxml2.h>

#include "service/config/DigitizerOptions.h"

namespace KX_MT_Service {

// Orders application names without regard to A-Z case.
struct CaseInsensitiveLess {
    bool operator()(const std::string& left, const std::string& right) const;
};

// One application's options: the values as read (unset fields -1) and the
// values resolved against the global record at the last resolve.
struct DigitizerAppOptions {
    DigitizerOptions asRead;
    DigitizerOptions resolved;

    bool operator==(const DigitizerAppOptions&) const = default;
};

// The "digitizer_options" element: the global record and the records per
// application, names compared without regard to case.
struct DigitizerAppOptionsSet {
    DigitizerOptions global;  // both enables 0, every other field -1
    std::map<std::string, DigitizerAppOptions, CaseInsensitiveLess> apps;
};

// Every field -1, the enables included: the start of an application record.
DigitizerOptions UnsetDigitizerOptions();

// Reads the element. False, reading nothing, when it has no "global" child;
// a later application entry with a name already read is dropped.
bool ParseDigitizerOptions(const tinyxml2::XMLElement& element, DigitizerAppOptionsSet& set);
// Writes the global record and the as-read records of the applications that
// have a child in the element; only fields that are set are written.
void UpdateDigitizerOptions(tinyxml2::XMLElement& element, const DigitizerAppOptionsSet& set);
// Recomputes every application's resolved record from the global record.
void ResolveDigitizerAppOptions(DigitizerAppOptionsSet& set);
// The resolved record of the application, or the global record.
DigitizerOptions GetDigitizerOptionsForApp(const std::string& name, const DigitizerAppOptionsSet& set);

}  // namespace KX_MT_Service
