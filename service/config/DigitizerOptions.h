#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace KX_MT_Service {

// Options of a digitizer; a negative value means "not set".
struct DigitizerOptions {
    std::int32_t dbclickEnable = 0;
    std::int32_t dbclickInterval = -1;
    double dbclickDistance = -1.0;
    std::int32_t writingEnable = 0;
    double maxLengthOfPenUp = -1.0;
    std::int32_t maxWaitFrameCount = -1;
    double ratioAreaDecreaseTo = -1.0;
    bool operator==(const DigitizerOptions&) const = default;
};

// The global record and the per-application records, keyed by application name.
struct DigitizerOptionsSet {
    DigitizerOptions global;
    std::map<std::string, DigitizerOptions> apps;
    bool operator==(const DigitizerOptionsSet&) const = default;
};

}  // namespace KX_MT_Service
