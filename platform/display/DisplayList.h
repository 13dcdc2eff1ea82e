#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/display/DisplayInfo.h"

namespace platform {

// Reads a display list such as "1920x1080" or "1920x1080@90,1280x1024":
// comma-separated monitors, each WIDTHxHEIGHT of its mode with an optional
// @ROTATION (0, 90, 180 or 270). A monitor turned by 90 or 270 degrees takes the
// mode's height as its desktop width. The monitors are placed left to right from
// the origin, tops aligned; the first is primary. On a fault `monitors` is left
// unchanged and `error` names the item and the reason.
bool ParseDisplayList(const std::string& text, std::vector<MonitorInfo>& monitors, std::string& error);

// One 1920x1080 monitor, used when nothing better is known.
std::vector<MonitorInfo> DefaultMonitors();

// The displays named by $KORVEX_DISPLAYS, read once at construction; the
// default display when it is unset or faulty (a fault becomes a problem text).
class EnvDisplayInfo final : public DisplayInfo {
public:
    // `list` null means "not set".
    explicit EnvDisplayInfo(const char* list);

    std::vector<MonitorInfo> Monitors() override;
    std::vector<std::string> TakeProblems() override;

private:
    std::mutex lock_;
    std::vector<std::string> problems_;
    const std::vector<MonitorInfo> monitors_;
};

}  // namespace platform
