/*
 * Keeps one process-wide screen geometry behind a mutex and converts points and extents between
 * the touch square, whose sides are kTouchSquareSide, and screen pixels. The geometry starts from
 * the primary monitor's size, or the first default monitor when there is none. UpdateScreenMetrics
 * refreshes the output area and its factors, and UpdateOrientationTransform picks rotation
 * functions from the primary monitor's rotation. Mapping to pixels rotates on the square, then
 * scales and offsets; mapping back undoes these steps in reverse order. Readers copy the geometry
 * under the lock and work on that snapshot.
 */
#include "commonlib/system/ScreenGeometry.h"

#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/system/SystemEnvironment.h"
#include "platform/display/DisplayInfo.h"
#include "platform/display/DisplayList.h"

namespace KX_MT_Service {
namespace {

void SetFactors(ScreenGeometry& g) {
    // The factors are reciprocal pairs: for an area 1920 pixels wide, touchPerPixelX is
    // kTouchSquareSide/1920 and pixelsPerTouchX is 1920/kTouchSquareSide. Both area sides must be
    // nonzero.
    g.touchPerPixelX = kTouchSquareSide / g.areaWidth;
    g.touchPerPixelY = kTouchSquareSide / g.areaHeight;
    g.pixelsPerTouchX = 1.0 / g.touchPerPixelX;
    g.pixelsPerTouchY = 1.0 / g.touchPerPixelY;
}

std::vector<platform::MonitorInfo> ReadMonitors() {
    platform::DisplayInfo* display = CurrentSystemEnvironment().display;
    // Without a display back end the list is empty and nothing is logged.
    if (display == nullptr) {
        return {};
    }
    std::vector<platform::MonitorInfo> monitors = display->Monitors();
    // Each problem the back end hands over goes to the error log, one line each.
    for (const std::string& problem : display->TakeProblems()) {
        GetErrorLog().LogError("%s\n", problem.c_str());
    }
    return monitors;
}

struct GeometrySlot {
    GeometrySlot() {
        const std::vector<platform::MonitorInfo> monitors = ReadMonitors();
        const platform::MonitorInfo* primary = platform::PrimaryMonitor(monitors);
        // Only the size is taken; the area origin keeps its default.
        const platform::MonitorInfo size = primary != nullptr ? *primary : platform::DefaultMonitors().front();
        geometry.areaWidth = size.width;
        geometry.areaHeight = size.height;
        SetFactors(geometry);
    }

    std::mutex lock;
    ScreenGeometry geometry;
};

GeometrySlot& Slot() {
    // Constructed on first use, so the first geometry call reads the displays; C++ makes this
    // initialization thread-safe.
    static GeometrySlot slot;
    return slot;
}

// Toward zero; values beyond the 32-bit range (only from nonsense input) stop at its ends.
std::int32_t Truncate(double value) {
    constexpr double kLow = std::numeric_limits<std::int32_t>::min();
    constexpr double kHigh = std::numeric_limits<std::int32_t>::max();
    if (std::isnan(value)) {
        return 0;
    }
    // Example: -2.7 gives -2, and 3e9 stops at 2147483647.
    return static_cast<std::int32_t>(std::fmax(kLow, std::fmin(kHigh, value)));
}

void ApplyOnSquare(PointTransform transform, std::int32_t& x, std::int32_t& y) {
    double dx = x;
    double dy = y;
    transform(dx, dy, kTouchSquareSide, kTouchSquareSide);
    x = Truncate(dx);
    y = Truncate(dy);
}

}  // namespace

void IdentityTransform(double&, double&, double, double) {}

void RotateQuarter(double& x, double& y, double, double height) {
    const double oldX = x;
    // Quarter turn: with height 100, (10, 20) becomes (80, 10); RotateThreeQuarters with width 100
    // takes it back to (10, 20).
    x = height - y;
    y = oldX;
}

void RotateHalf(double& x, double& y, double width, double height) {
    x = width - x;
    y = height - y;
}

void RotateThreeQuarters(double& x, double& y, double width, double) {
    const double oldX = x;
    x = y;
    y = width - oldX;
}

void IdentityExtent(double&, double&) {}

void SwapExtent(double& width, double& height) {
    std::swap(width, height);
}

ScreenGeometry GetScreenGeometry() {
    GeometrySlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.lock);
    return slot.geometry;
}

void SetOutputAreaMode(std::int32_t mode) {
    GeometrySlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.lock);
    // The new mode takes effect only at the next UpdateScreenMetrics.
    slot.geometry.outputAreaMode = mode;
}

bool SetPhysicalSizeMm(std::int32_t widthMm, std::int32_t heightMm) {
    if (widthMm < 1 || heightMm < 1) {
        return false;
    }
    GeometrySlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.lock);
    slot.geometry.physicalWidthMm = widthMm;
    slot.geometry.physicalHeightMm = heightMm;
    // Integer division happens before the conversion: 300 and 200 mm give 65536/500 = 131, not
    // 131.072.
    slot.geometry.touchUnit = static_cast<double>(65536 / (widthMm + heightMm));
    return true;
}

void UpdateScreenMetrics() {
    // The displays are read before the lock is taken: the back end may be slow.
    const std::vector<platform::MonitorInfo> monitors = ReadMonitors();
    GeometrySlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.lock);
    ScreenGeometry& g = slot.geometry;
    platform::ScreenRect area;
    // Mode 0 spans all monitors and mode 1 is the primary monitor placed at the origin. Any other
    // mode keeps the stored area and only recomputes its factors.
    if (g.outputAreaMode == 0) {
        area = platform::VirtualScreenBounds(monitors);
    } else if (g.outputAreaMode == 1) {
        if (const platform::MonitorInfo* primary = platform::PrimaryMonitor(monitors)) {
            area = {0, 0, primary->width, primary->height};
        }
    } else {
        area = {g.areaX, g.areaY, g.areaWidth, g.areaHeight};
    }
    // Without a display there is no area to divide by; the last one stays.
    if (area.width <= 0 || area.height <= 0) {
        return;
    }
    g.areaX = area.x;
    g.areaY = area.y;
    g.areaWidth = area.width;
    g.areaHeight = area.height;
    SetFactors(g);
}

bool QueryDisplayOrientation(int& code) {
    const std::vector<platform::MonitorInfo> monitors = ReadMonitors();
    const platform::MonitorInfo* primary = platform::PrimaryMonitor(monitors);
    if (primary == nullptr) {
        GetErrorLog().LogError("EnumDisplaySettings fail:%s\n", ErrorLogImpl::FormatSystemError(ENODEV).c_str());
        return false;
    }
    // Rotation in degrees becomes a quarter-turn count: 90 gives 1 and 270 gives 3.
    code = primary->rotation / 90;
    return true;
}

void UpdateOrientationTransform(bool boundToDisplay) {
    UpdateScreenMetrics();
    PointTransform forward = IdentityTransform;
    PointTransform inverse = IdentityTransform;
    ExtentTransform extent = IdentityExtent;
    if (boundToDisplay) {
        int code = 0;
        if (!QueryDisplayOrientation(code)) {
            GetErrorLog().LogError("GetDisplayOrientation fail:%s\n",
                                   ErrorLogImpl::FormatSystemError(ENODEV).c_str());
            // On this failure, or on an unknown code below, the earlier transforms stay, though
            // the metrics were already refreshed.
            return;
        }
        switch (code) {
            case 0:
                break;
            case 1:
                forward = RotateQuarter;
                inverse = RotateThreeQuarters;
                // Quarter turns exchange width and height, so extents are swapped too.
                extent = SwapExtent;
                break;
            case 2:
                forward = RotateHalf;
                inverse = RotateHalf;
                break;
            case 3:
                forward = RotateThreeQuarters;
                inverse = RotateQuarter;
                extent = SwapExtent;
                break;
            default:
                return;
        }
    }
    // The three functions are stored under one lock, so a snapshot never mixes old and new ones.
    GeometrySlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.lock);
    slot.geometry.forwardTransform = forward;
    slot.geometry.inverseTransform = inverse;
    slot.geometry.extentTransform = extent;
}

void RotateToDisplayOrientation(std::int32_t& x, std::int32_t& y) {
    ApplyOnSquare(GetScreenGeometry().forwardTransform, x, y);
}

void RotateFromDisplayOrientation(std::int32_t& x, std::int32_t& y) {
    ApplyOnSquare(GetScreenGeometry().inverseTransform, x, y);
}

void MapToScreenPixels(const ScreenGeometry& g, std::int32_t& x, std::int32_t& y) {
    ApplyOnSquare(g.forwardTransform, x, y);
    // Example: a rotated x of 200, with 0.5 pixels per touch unit and area x 100, gives pixel 200.
    x = Truncate(x * g.pixelsPerTouchX + g.areaX);
    y = Truncate(y * g.pixelsPerTouchY + g.areaY);
}

void MapToScreenPixelsUnsigned(const ScreenGeometry& g, std::uint32_t& x, std::uint32_t& y) {
    std::int32_t sx = static_cast<std::int32_t>(x);
    std::int32_t sy = static_cast<std::int32_t>(y);
    ApplyOnSquare(g.forwardTransform, sx, sy);
    const auto scale = [](std::int32_t value, double factor, std::int32_t origin) {
        // Scaling uses unsigned 64-bit sums that wrap: value 200, factor 0.5 and origin -100 give
        // 100 plus 2^64 - 100, which wraps to 0.
        const auto product = static_cast<std::uint64_t>(static_cast<std::uint32_t>(value) * factor);
        return static_cast<std::uint32_t>(product + static_cast<std::uint64_t>(static_cast<std::int64_t>(origin)));
    };
    x = scale(sx, g.pixelsPerTouchX, g.areaX);
    y = scale(sy, g.pixelsPerTouchY, g.areaY);
}

void MapExtentToScreenPixels(const ScreenGeometry& g, std::int32_t& width, std::int32_t& height) {
    double w = width;
    double h = height;
    // For a quarter turn, width 100 and height 50 become 50 and 100 before scaling.
    g.extentTransform(w, h);
    width = Truncate(Truncate(w) * g.pixelsPerTouchX);
    height = Truncate(Truncate(h) * g.pixelsPerTouchY);
}

void PixelsToTouchSpace(const ScreenGeometry& g, std::int32_t& x, std::int32_t& y) {
    // The reverse of MapToScreenPixels: the origin is removed and the value scaled first, and the
    // rotation is undone last.
    x = Truncate((x - g.areaX) * g.touchPerPixelX);
    y = Truncate((y - g.areaY) * g.touchPerPixelY);
    ApplyOnSquare(g.inverseTransform, x, y);
}

void MapToScreenPixels(std::int32_t& x, std::int32_t& y) {
    // This wrapper and the ones below work on a copy taken under the lock, so a concurrent update
    // cannot change the factors partway through a mapping.
    MapToScreenPixels(GetScreenGeometry(), x, y);
}

void MapToScreenPixelsUnsigned(std::uint32_t& x, std::uint32_t& y) {
    MapToScreenPixelsUnsigned(GetScreenGeometry(), x, y);
}

void MapExtentToScreenPixels(std::int32_t& width, std::int32_t& height) {
    MapExtentToScreenPixels(GetScreenGeometry(), width, height);
}

void PixelsToTouchSpace(std::int32_t& x, std::int32_t& y) {
    PixelsToTouchSpace(GetScreenGeometry(), x, y);
}

}  // namespace KX_MT_Service
