#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class ProcessControl;
class RegistryStore;
}  // namespace platform

namespace scopewell {

// Where a panel stopped by an unfinished inspection is remembered.
inline constexpr const char* kRestoreKey = "Software\\Tendwell";
inline constexpr const char* kRestoreValue = "restore_app_path_2";
// 1 while the touch service a tool stopped waits to be started again.
inline constexpr const char* kServiceRestoreValue = "restore_service";

// How long the touch programs get to end.
struct TerminateTimes {
    std::uint32_t panelQuitMs = 10000;  // after the panel was asked to quit
    std::uint32_t killedMs = 5000;      // after a kill
};

// This user's processes running the program file at `path`, however the
// folder is spelt (platform::ProcessesRunning).
std::vector<int> FindProcessesByPath(platform::ProcessControl& processes, const std::string& path);

// Ends the panel of `programFolder` (asked with its "/q" first, killed after
// the quit time) and remembers its path in `panelPath` and the registry; then
// kills the service program of that folder. False when a service program
// could not be ended. The tool itself is never touched.
bool TerminateTouchPrograms(platform::ProcessControl& processes, platform::RegistryStore& registry,
                            const std::string& programFolder, std::string& panelPath,
                            const TerminateTimes& times = {});

// Starts the panel at `path` with "/s", detached, in its folder. Only the
// panel of `programFolder` is started, the same file however either path is
// spelt (a stored path may have been changed by anyone); true when there was
// nothing to start or it started.
bool RestartPanel(platform::ProcessControl& processes, const std::string& path, const std::string& programFolder);

}  // namespace scopewell
