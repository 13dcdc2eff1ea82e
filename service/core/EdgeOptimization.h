#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "commonlib/point/TouchPointData.h"

namespace KX_MT_Service {

// The name of the application in front. The gesture server's thread replaces
// it while point threads read it, so every access takes the whole name.
class ApplicationName {
public:
    ApplicationName() = default;
    ApplicationName(const ApplicationName& other) : name_(other.Get()) {}
    ApplicationName& operator=(const ApplicationName& other);

    std::string Get() const;
    void Set(std::string name);

private:
    mutable std::mutex lock_;
    std::string name_;
};

// Taskbar and charm-bar assistance for single contacts near a screen side.
// Each instance keeps its own contacts, so the TUIO output and the digitizer
// output are helped independently.
struct EdgeOptimizationOptions {
    ApplicationName currentApplication;
    bool taskbarUse = false;
    std::int32_t taskbarTolerance = 0;
    bool charmBarUse = false;
    std::int32_t tolerance = 0;      // mm
    std::int32_t toleranceMove = 0;  // mm
    double cornerTolerance = 0.0;
    std::int32_t imitatePixel = 0;
    bool topOptimization = false;
    std::map<std::string, bool> applicationFlags;
    std::set<std::int32_t> activeContacts;
    bool applicationAllowed = false;
    std::int32_t downX = 0;
    std::int32_t downY = 0;
};

// Follows the contacts; true when the step applies to this point.
bool IsSingleEdgeContact(EdgeOptimizationOptions& options, const TouchPointData& point);
// `x` and `y` hold the point's position on entry and may be replaced; the point
// itself is never dropped.
void ApplyEdgeOptimisation(EdgeOptimizationOptions& options, const TouchPointData& point, std::int32_t& x,
                           std::int32_t& y);

}  // namespace KX_MT_Service
