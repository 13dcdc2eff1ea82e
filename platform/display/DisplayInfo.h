#pragma once

#include <string>
#include <vector>

namespace platform {

// One monitor as it lies on the desktop: origin and size in desktop pixels
// (already turned by its rotation) and its rotation in degrees (0, 90, 180, 270).
struct MonitorInfo {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int rotation = 0;
    bool primary = false;

    bool operator==(const MonitorInfo&) const = default;
};

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const ScreenRect&) const = default;
};

// The displays of the desktop.
class DisplayInfo {
public:
    virtual ~DisplayInfo() = default;

    // The monitors now attached; empty when they cannot be read.
    virtual std::vector<MonitorInfo> Monitors() = 0;
    // Problems met while reading the displays since the last call (one text each),
    // for the caller to log; empty when there were none.
    virtual std::vector<std::string> TakeProblems() = 0;
};

// The smallest rectangle holding every monitor; all zero for none.
ScreenRect VirtualScreenBounds(const std::vector<MonitorInfo>& monitors);
// The primary monitor, else the first; null for none.
const MonitorInfo* PrimaryMonitor(const std::vector<MonitorInfo>& monitors);

// The display info of this process: XRandR while DISPLAY names a server that
// answers, otherwise the displays of $KORVEX_DISPLAYS (see DisplayList.h).
DisplayInfo& SystemDisplayInfo();

}  // namespace platform
