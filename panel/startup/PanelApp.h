#pragma once

#include <string>
#include <vector>

#include "panel/startup/PanelSwitches.h"
#include "platform/clock/Clock.h"

namespace KX_MT_Service {

inline constexpr const char* kInstanceLockName = "TouchQVXMutex.lock";
inline constexpr const char* kInstanceRequestChannel = "TouchQVXServer";

// The whole life of the panel: the command line, the one-instance rule, then
// the main window's core on its event loop until the panel exits. `args` are
// the arguments after the program's name. The process's exit code.
int RunPanel(const std::vector<std::string>& args);

// A later start while a panel runs: passes its request (none for the hidden
// switch) and, for quit, waits for the running panel to end. The exit code:
// 1 when the request could not be passed or the panel did not quit in time.
int PassRequest(const PanelSwitches& switches, platform::Clock& clock);

}  // namespace KX_MT_Service
