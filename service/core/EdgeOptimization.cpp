/*
 * Decides which touch points get taskbar or charm-bar help and moves them toward a screen side.
 * IsSingleEdgeContact keeps its state in the options: the contacts that are down, the first
 * contact's down position and whether the current application is allowed. ApplyEdgeOptimisation
 * asks it about each point before adjusting x and y. Because the options carry this state from
 * call to call, every point of one stream must pass through the same options, in order.
 */
#include "service/core/EdgeOptimization.h"

#include "commonlib/system/EdgeAssistance.h"
#include "commonlib/system/OsVersion.h"

namespace KX_MT_Service {

// Reads the other name under its lock and then sets this one under its own, never holding both
// locks at once.
ApplicationName& ApplicationName::operator=(const ApplicationName& other) {
    if (this != &other) {
        Set(other.Get());
    }
    return *this;
}

std::string ApplicationName::Get() const {
    std::lock_guard<std::mutex> guard(lock_);
    return name_;
}

void ApplicationName::Set(std::string name) {
    std::lock_guard<std::mutex> guard(lock_);
    name_ = std::move(name);
}

bool IsSingleEdgeContact(EdgeOptimizationOptions& options, const TouchPointData& point) {
    // With both helps off no contact is followed, so activeContacts stays empty.
    if (!options.taskbarUse && !options.charmBarUse) {
        return false;
    }
    switch (point.type) {
    case kTouchDown: {
        // Re-inserting a known id leaves the set unchanged. An application missing from
        // applicationFlags is allowed, and every down, even a second contact's, recomputes the
        // flag.
        options.activeContacts.insert(point.id);
        options.applicationAllowed = true;
        const auto flag = options.applicationFlags.find(options.currentApplication.Get());
        if (flag != options.applicationFlags.end() && !flag->second) {
            options.applicationAllowed = false;
        }
        if (options.activeContacts.size() == 1) {
            options.downX = point.x;
            options.downY = point.y;
            return options.applicationAllowed;
        }
        return false;
    }
    case kTouchMove:
        // The id is not checked: while one contact is down, any move counts.
        return options.activeContacts.size() == 1 && options.applicationAllowed;
    case kTouchUp: {
        // Counted before the erase, so the last contact's own up is still helped.
        const bool single = options.activeContacts.size() == 1;
        options.activeContacts.erase(point.id);
        return single && options.applicationAllowed;
    }
    default:
        return false;
    }
}

void ApplyEdgeOptimisation(EdgeOptimizationOptions& options, const TouchPointData& point, std::int32_t& x,
                           std::int32_t& y) {
    if (!IsSingleEdgeContact(options, point)) {
        return;
    }
    // When IsWindows8OrLater is false only the taskbar help applies; otherwise charmBarUse alone
    // decides and taskbarUse is ignored.
    if (!IsWindows8OrLater()) {
        if (options.taskbarUse) {
            AdjustPointForTaskbar(point.x, point.y, options.taskbarTolerance, x, y);
        }
        return;
    }
    if (!options.charmBarUse) {
        return;
    }
    // Snaps only when the point has stayed within toleranceMove of the down position and the
    // window under it has no maximize box. Right-side snaps are dropped, and top snaps need
    // topOptimization.
    const Point32 down{options.downX, options.downY};
    if (WithinMovementTolerance(down, options.toleranceMove, Point32{point.x, point.y}) &&
        !WindowHasMaximizeBox(point.x, point.y)) {
        std::int32_t snappedX = 0;
        std::int32_t snappedY = 0;
        int edge = -1;
        if (SnapToEdge(point.x, point.y, down, options.cornerTolerance, options.tolerance, options.imitatePixel,
                       snappedX, snappedY, edge)) {
            if (edge == kSnapEdgeLeft || edge == kSnapEdgeBottom || (edge == kSnapEdgeTop && options.topOptimization)) {
                x = snappedX;
                y = snappedY;
            }
        }
    }
    // Runs for every helped point on this path, whether or not it was snapped.
    DetectCharmBarSwipe(point.x, point.y, point.id, point.type, options.tolerance);
}

}  // namespace KX_MT_Service
