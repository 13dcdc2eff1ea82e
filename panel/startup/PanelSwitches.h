#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace KX_MT_Service {

// Request codes a later start passes to the running panel.
inline constexpr std::int32_t kRequestOpen = 0;
inline constexpr std::int32_t kRequestQuit = 1;
inline constexpr std::int32_t kRequestCalibrate = 2;
inline constexpr std::int32_t kRequestResetCalibration = 3;

// What the panel's command line asks for.
struct PanelSwitches {
    bool quit = false;
    bool hidden = false;
    std::int32_t request = kRequestOpen;
    // The argument naming the service program, when one does.
    std::optional<std::string> servicePath;
};

// A switch is "/" or "\" followed by a word without "/"; any other argument
// is a path. `args` holds the arguments after the program's own name.
bool IsSwitch(const std::string& argument);
PanelSwitches ParseSwitches(const std::vector<std::string>& args);

// The service program to start: the command line's path, else "console"
// beside the panel. Nothing when the chosen path is not absolute.
std::optional<std::string> ChooseServicePath(const PanelSwitches& switches, const std::string& programFolder);

}  // namespace KX_MT_Service
