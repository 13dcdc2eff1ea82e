/*
 * Turns touch points in the 0..32768 touch space into edge-related decisions for the desktop. It
 * can move a point onto the taskbar's screen side, test whether a contact has stayed put, read the
 * maximise box of the window under a point, snap an edge contact inward, and spot a swipe in from
 * the right side that opens the charm bar. Each function reads the screen geometry afresh and
 * converts between touch units and pixels through the ScreenGeometry helpers. Window, clock and
 * key access go through the current SystemEnvironment, and a missing window system makes the
 * window queries answer false. Only the charm-bar detector keeps state across calls, in one
 * mutex-guarded record shared by the whole process.
 */
#include "commonlib/system/EdgeAssistance.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/system/OsVersion.h"
#include "commonlib/system/ScreenGeometry.h"
#include "commonlib/system/SystemEnvironment.h"
#include "platform/clock/Clock.h"
#include "platform/window/WindowSystem.h"

namespace KX_MT_Service {
namespace {

constexpr std::uint8_t kVirtualKeyLeftWindows = 0x5B;
constexpr std::uint8_t kVirtualKeyC = 0x43;

std::int64_t Abs64(std::int64_t value) {
    return value < 0 ? -value : value;
}

// Touch units across `mm` millimetres of a side `sideMm` long.
std::int32_t MillimetresToTouch(std::int32_t mm, std::int32_t sideMm) {
    // Scales through 64 bits so mm*32768 cannot overflow, then truncates; a zero or negative side
    // gives 0. Example: 10 mm of a 700 mm side is 327680/700 = 468.
    return sideMm > 0 ? static_cast<std::int32_t>(static_cast<std::int64_t>(mm) * 32768 / sideMm) : 0;
}

// The swipe being followed, for the whole process.
struct CharmSwipe {
    // Held while the fields are read or written, and released before the window and key calls.
    std::mutex lock;
    // -1 when no contact is being followed.
    int contactId = -1;
    // Clock time of the touch-down, for the two-second limit.
    std::uint64_t downMs = 0;
    // Set to 0 once the contact strays vertically, which puts it outside the right-side band and
    // so cancels the swipe.
    std::int32_t startX = 0;  // pixels from the output area's left side
    std::int32_t startY = 0;
};

// A function-local static built on first use, so one record serves every caller for the life of
// the process.
CharmSwipe& Swipe() {
    static CharmSwipe swipe;
    return swipe;
}

}  // namespace

bool AdjustPointForTaskbar(std::int32_t x, std::int32_t y, std::int32_t tolerancePx, std::int32_t& outX,
                           std::int32_t& outY) {
    const SystemEnvironment env = CurrentSystemEnvironment();
    if (env.windows == nullptr) {
        return false;
    }
    const platform::TaskbarInfo taskbar = env.windows->Taskbar();
    // A state of 0 means no taskbar is reported.
    if (taskbar.state == 0) {
        return false;
    }
    // On systems older than Windows 7, only an auto-hiding taskbar is acted on.
    if (!IsWindows7OrLater() && (taskbar.state & platform::kTaskbarAutoHide) == 0) {
        return false;
    }
    const ScreenGeometry g = GetScreenGeometry();
    std::int32_t px = x;
    std::int32_t py = y;
    MapToScreenPixels(g, px, py);
    const platform::ScreenRect& r = taskbar.rect;
    std::int32_t candidateX = px;
    std::int32_t candidateY = py;
    std::int64_t distance = 0;
    // Only the coordinate across the taskbar's side changes. For a bottom taskbar at y 1040 and 40
    // high, candidateY is 1080, and a point at y 1075 is 5 pixels away.
    switch (taskbar.edge) {
        case platform::kEdgeLeft:
            candidateX = r.x;
            distance = static_cast<std::int64_t>(r.x) - px;
            break;
        case platform::kEdgeTop:
            candidateY = r.y;
            distance = static_cast<std::int64_t>(r.y) - py;
            break;
        case platform::kEdgeRight:
            candidateX = r.x + r.width;
            distance = static_cast<std::int64_t>(candidateX) - px;
            break;
        case platform::kEdgeBottom:
            candidateY = r.y + r.height;
            distance = static_cast<std::int64_t>(candidateY) - py;
            break;
        // An unknown edge code is left alone.
        default:
            return false;
    }
    // The outputs are written only on success, so the caller's values survive a false result.
    if (Abs64(distance) > tolerancePx) {
        return false;
    }
    PixelsToTouchSpace(g, candidateX, candidateY);
    outX = candidateX;
    outY = candidateY;
    return true;
}

// Each axis has its own limit, since the same millimetres are fewer touch units along the longer
// side: 10 mm is 468 units across 700 mm but 831 across 394 mm.
bool WithinMovementTolerance(Point32 reference, std::int32_t distanceMm, Point32 point) {
    const ScreenGeometry g = GetScreenGeometry();
    return Abs64(static_cast<std::int64_t>(reference.x) - point.x) <= MillimetresToTouch(distanceMm, g.physicalWidthMm) &&
           Abs64(static_cast<std::int64_t>(reference.y) - point.y) <= MillimetresToTouch(distanceMm, g.physicalHeightMm);
}

bool WindowHasMaximizeBox(std::int32_t x, std::int32_t y) {
    const SystemEnvironment env = CurrentSystemEnvironment();
    if (env.windows == nullptr) {
        return false;
    }
    std::uint32_t px = static_cast<std::uint32_t>(x);
    std::uint32_t py = static_cast<std::uint32_t>(y);
    MapToScreenPixelsUnsigned(px, py);
    const platform::WindowId window =
        env.windows->WindowAt(static_cast<std::int32_t>(px), static_cast<std::int32_t>(py));
    if (window == 0) {
        return false;
    }
    const auto style = env.windows->Style(window);
    if (!style) {
        return false;
    }
    // The style pair goes to the error log on every lookup that finds a style, whether or not the
    // maximise bit is set.
    GetErrorLog().LogError("GWL_STYLE = %x, GWL_EXSTYLE = %x\n", style->style, style->exStyle);
    return (style->style & platform::kStyleMaximizeBox) != 0;
}

bool SnapToEdge(std::int32_t x, std::int32_t y, Point32 reference, double cornerFraction, std::int32_t bandMm,
                std::int32_t offsetPx, std::int32_t& outX, std::int32_t& outY, int& outEdge) {
    const ScreenGeometry g = GetScreenGeometry();
    // corner is the width of the corner zone in touch units; 0.05 gives 1638. Its height is at
    // least 180 pixels' worth of touch units.
    const auto corner = static_cast<std::int32_t>(cornerFraction * 32768);
    const std::int32_t cornerHeight = std::max(corner, static_cast<std::int32_t>(180 * g.touchPerPixelY));
    // A point is refused only when it lies in both the left-or-right strip and the top-or-bottom
    // strip, that is, in a corner.
    if (x < corner || x > 32768 - corner) {
        if (y < cornerHeight || y > 32768 - cornerHeight) {
            return false;
        }
    }
    std::int32_t px = x;
    std::int32_t py = y;
    MapToScreenPixels(g, px, py);
    std::int32_t rx = reference.x;
    std::int32_t ry = reference.y;
    MapToScreenPixels(g, rx, ry);
    std::int32_t bandX = MillimetresToTouch(bandMm, g.physicalWidthMm);
    std::int32_t bandY = MillimetresToTouch(bandMm, g.physicalHeightMm);
    MapExtentToScreenPixels(g, bandX, bandY);

    // Sides are those of the output area, which need not start at pixel 0.
    const std::int64_t left = static_cast<std::int64_t>(px) - g.areaX;
    const std::int64_t top = static_cast<std::int64_t>(py) - g.areaY;
    // The movement since touch-down is kept, so the snapped point still follows the finger. A
    // contact down at x 5 and now at x 20 lands at 0+5+15 = 20 with offset 5.
    const std::int64_t moveX = static_cast<std::int64_t>(px) - rx;
    const std::int64_t moveY = static_cast<std::int64_t>(py) - ry;
    std::int64_t sx = px;
    std::int64_t sy = py;
    int edge = 0;
    // Sides are tried left, right, top, then bottom; the first one within the band wins.
    if (Abs64(left) <= bandX) {
        edge = kSnapEdgeLeft;
        sx = g.areaX + offsetPx + moveX;
    } else if (Abs64(left - g.areaWidth) <= bandX) {
        edge = kSnapEdgeRight;
        sx = g.areaX + g.areaWidth - offsetPx + moveX;
    } else if (Abs64(top) <= bandY) {
        edge = kSnapEdgeTop;
        sy = g.areaY + offsetPx + moveY;
    } else if (Abs64(top - g.areaHeight) <= bandY) {
        edge = kSnapEdgeBottom;
        sy = g.areaY + g.areaHeight - offsetPx + moveY;
    } else {
        return false;
    }
    // The 64-bit sums are clamped into 32 bits before the in-place pixel-to-touch conversion.
    std::int32_t tx = static_cast<std::int32_t>(std::clamp<std::int64_t>(sx, INT32_MIN, INT32_MAX));
    std::int32_t ty = static_cast<std::int32_t>(std::clamp<std::int64_t>(sy, INT32_MIN, INT32_MAX));
    PixelsToTouchSpace(g, tx, ty);
    outX = static_cast<std::int32_t>(std::min<std::int64_t>(Abs64(tx), INT32_MAX));
    outY = static_cast<std::int32_t>(std::min<std::int64_t>(Abs64(ty), INT32_MAX));
    // outEdge is written only when a side matched.
    outEdge = edge;
    return true;
}

bool DetectCharmBarSwipe(std::int32_t x, std::int32_t y, int contactId, int pointType, std::int32_t bandMm) {
    const SystemEnvironment env = CurrentSystemEnvironment();
    const ScreenGeometry g = GetScreenGeometry();
    // An empty area would divide by zero in the millimetre conversions below.
    if (g.areaWidth <= 0 || g.areaHeight <= 0) {
        return false;
    }
    std::int32_t px = x;
    std::int32_t py = y;
    MapToScreenPixels(g, px, py);
    px -= g.areaX;
    py -= g.areaY;
    std::int32_t bandX = MillimetresToTouch(bandMm, g.physicalWidthMm);
    std::int32_t bandY = MillimetresToTouch(bandMm, g.physicalHeightMm);
    MapExtentToScreenPixels(g, bandX, bandY);
    // Twice the side band in pixels, with bandX capped at 40, so at most 80 pixels. A 15 mm band
    // on 1920 pixels for 700 mm is about 41 pixels, giving 80.
    const std::int64_t band = 2 * static_cast<std::int64_t>(std::min(bandX, 40));
    const std::uint64_t widthMm = static_cast<std::uint64_t>(std::max(g.physicalWidthMm, 0));
    const std::uint64_t heightMm = static_cast<std::uint64_t>(std::max(g.physicalHeightMm, 0));
    const std::uint64_t areaWidth = static_cast<std::uint64_t>(g.areaWidth);
    const std::uint64_t areaHeight = static_cast<std::uint64_t>(g.areaHeight);
    // Without a clock both times stay 0, so any completed swipe passes the time test.
    const std::uint64_t nowMs = env.clock != nullptr ? env.clock->NowMs() : 0;

    CharmSwipe& swipe = Swipe();
    std::unique_lock<std::mutex> guard(swipe.lock);
    // Vertical travel since touch-down, in millimetres: 200 pixels of 1080 over 394 mm is 72 mm.
    const auto verticalMm = [&] {
        return static_cast<std::uint64_t>(Abs64(static_cast<std::int64_t>(swipe.startY) - py)) * heightMm / areaHeight;
    };
    // Only a down within the band of the right side starts following a contact.
    if (pointType == kPointDown && Abs64(static_cast<std::int64_t>(px) - g.areaWidth) <= band) {
        swipe.contactId = contactId;
        swipe.downMs = nowMs;
        swipe.startX = px;
        swipe.startY = py;
    } else if (pointType == kPointMove) {
        // Straying vertically by more than a sixth of the height cancels the swipe: 394/6 = 65 mm.
        if (verticalMm() > heightMm / 6) {
            swipe.startX = 0;
        }
    }
    // No swipe from the right side is being followed; a lift still clears the contact.
    if (Abs64(static_cast<std::int64_t>(swipe.startX) - g.areaWidth) > band) {
        if (pointType == kPointUp) {
            swipe.contactId = -1;
        }
        return false;
    }
    if (pointType != kPointUp) {
        return false;
    }
    // A lift of any other contact drops the followed swipe.
    if (contactId != swipe.contactId) {
        swipe.contactId = -1;
        return false;
    }
    const std::uint64_t horizontalMm =
        static_cast<std::uint64_t>(Abs64(static_cast<std::int64_t>(swipe.startX) - px)) * widthMm / areaWidth;
    // Counts only a leftward move of more than 7 mm and less than a sixth of the width, with
    // vertical travel under a sixth of the height, finished within 2000 ms of the down. For
    // example, 55 pixels of 1920 over 700 mm is 20 mm; in 1500 ms it counts, in 2000 ms it does
    // not.
    const bool counts = px < swipe.startX && horizontalMm > 7 && horizontalMm < widthMm / 6 &&
                        verticalMm() < heightMm / 6 && nowMs - swipe.downMs < 2000;
    // Cleared whatever the outcome, so a repeated lift cannot fire again.
    swipe.contactId = -1;
    if (!counts) {
        return false;
    }
    guard.unlock();
    const platform::WindowId charmBar =
        env.windows != nullptr ? env.windows->FindWindow("NativeHWNDHost", "Charm Bar") : 0;
    // An enabled window with this class and title counts as shown: the swipe is reported, but no
    // keys are sent.
    const bool shown = charmBar != 0 && env.windows->IsEnabled(charmBar);
    if (shown) {
        return true;
    }
    // The left Windows key and C are pressed and then released in that order. Without a key device
    // the swipe still returns true after logging.
    if (env.keys == nullptr) {
        GetErrorLog().Log("charm bar keys dropped: no input device\n");
    } else {
        env.keys->KeyEvent(kVirtualKeyLeftWindows, true);
        env.keys->KeyEvent(kVirtualKeyC, true);
        env.keys->KeyEvent(kVirtualKeyLeftWindows, false);
        env.keys->KeyEvent(kVirtualKeyC, false);
    }
    return true;
}

}  // namespace KX_MT_Service
