/*
 * Turns a comma-separated display list into monitors and provides the DisplayInfo built from
 * $KORVEX_DISPLAYS. ParseDisplayList walks the items and has ParseItem check each one and swap the
 * sides of turned monitors, then lays the monitors out left to right. EnvDisplayInfo parses once
 * in its constructor, keeps the default monitor on a fault, and records one problem text that
 * TakeProblems hands out once.
 */
#include "platform/display/DisplayList.h"

#include <charconv>
#include <utility>
#include <string_view>

namespace platform {
namespace {

constexpr int kMaxSide = 65535;

// from_chars accepts a leading '-' but no blank or '+'. The whole text must be consumed, so "12a"
// and " 12" fail, and a value beyond int range sets an error code.
bool ReadNumber(std::string_view text, int& value) {
    if (text.empty()) {
        return false;
    }
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// Parses one "WxH[@R]" item; on failure `why` holds the reason.
bool ParseItem(std::string_view item, MonitorInfo& out, std::string& why) {
    int rotation = 0;
    // Only text after the first '@' is the rotation, so "1920x1080@9@0" fails as "9@0".
    const std::size_t at = item.find('@');
    if (at != std::string_view::npos) {
        if (!ReadNumber(item.substr(at + 1), rotation)) {
            why = "rotation is not a number";
            return false;
        }
        if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) {
            why = "rotation must be 0, 90, 180 or 270";
            return false;
        }
        // The "@R" part is cut off before the sides are read.
        item = item.substr(0, at);
    }
    // Splits at the first 'x'; "1920x1080x5" fails because "1080x5" is not a number.
    const std::size_t x = item.find('x');
    if (x == std::string_view::npos) {
        why = "expected WIDTHxHEIGHT";
        return false;
    }
    int width = 0;
    int height = 0;
    if (!ReadNumber(item.substr(0, x), width)) {
        why = "width is not a number";
        return false;
    }
    if (!ReadNumber(item.substr(x + 1), height)) {
        why = "height is not a number";
        return false;
    }
    // Negative sides reach this check, since ReadNumber accepts '-' (e.g. "-5x1080").
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        why = "width and height must be 1 to " + std::to_string(kMaxSide);
        return false;
    }
    // Example: "1920x1080@90" gives a desktop width of 1080 and a height of 1920.
    const bool turned = rotation == 90 || rotation == 270;
    out.width = turned ? height : width;
    out.height = turned ? width : height;
    out.rotation = rotation;
    return true;
}

}  // namespace

bool ParseDisplayList(const std::string& text, std::vector<MonitorInfo>& monitors, std::string& error) {
    std::vector<MonitorInfo> parsed;
    std::string_view rest(text);
    int left = 0;
    // The index counts from 1 for messages. A trailing comma leaves an empty final item, and empty
    // text is an empty first item; both fail with "expected WIDTHxHEIGHT".
    for (int index = 1;; ++index) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        MonitorInfo monitor;
        std::string why;
        if (!ParseItem(item, monitor, why)) {
            error = "display " + std::to_string(index) + " \"" + std::string(item) + "\": " + why;
            return false;
        }
        // Each monitor starts where the previous one ended. For "800x600@180,1024x768@270,640x480"
        // the x values are 0, 800 and 1568.
        monitor.x = left;
        monitor.y = 0;
        monitor.primary = parsed.empty();
        left += monitor.width;
        parsed.push_back(monitor);
        if (comma == std::string_view::npos) {
            break;
        }
        rest = rest.substr(comma + 1);
    }
    // The caller's vector is only replaced once every item has passed.
    monitors = std::move(parsed);
    return true;
}

std::vector<MonitorInfo> DefaultMonitors() {
    MonitorInfo m;
    m.width = 1920;
    m.height = 1080;
    m.primary = true;
    return {m};
}

namespace {

std::vector<MonitorInfo> MonitorsFromList(const char* list, std::vector<std::string>& problems) {
    std::vector<MonitorInfo> monitors = DefaultMonitors();
    std::string error;
    // `monitors` already holds the default, and a failed parse leaves it untouched, so the default
    // survives a faulty list.
    if (list != nullptr && !ParseDisplayList(list, monitors, error)) {
        problems.push_back("KORVEX_DISPLAYS: " + error + "; using one 1920x1080 display");
    }
    return monitors;
}

}  // namespace

// problems_ is declared before monitors_, so it exists before monitors_'s initializer pushes into
// it.
EnvDisplayInfo::EnvDisplayInfo(const char* list) : monitors_(MonitorsFromList(list, problems_)) {}

// No lock is needed here because monitors_ is const once constructed.
std::vector<MonitorInfo> EnvDisplayInfo::Monitors() {
    return monitors_;
}

std::vector<std::string> EnvDisplayInfo::TakeProblems() {
    std::lock_guard<std::mutex> guard(lock_);
    // Swapping in an empty vector means each problem is handed out once.
    return std::exchange(problems_, {});
}

}  // namespace platform
