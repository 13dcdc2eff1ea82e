#pragma once

#include <functional>
#include <string>

#include "platform/notifier/Notifier.h"
#include "platform/process/ProcessControl.h"

namespace KX_MT_Service {

inline constexpr const char* kToolsText =
    "Scopewell is ready to do diagnoses of the touchscreen.\n\nNotes : Please DO NOT touch the touchscreen while "
    "Scopewell is running. \n\n**** The touch function is DISABLED when Scopewell running, please manipulate with "
    "mouse/keyboard ****";

// "Start Scopewell": Start runs the diagnostic tool from the program folder,
// on the selected frame when there is one. The dialog stays open. The tool
// runs detached: it ends the panel for an inspection and must outlive it,
// and the panel never has to collect it.
class ToolsPresenter {
public:
    ToolsPresenter(platform::ProcessControl& processes, platform::Notifier& notifier, std::string programFolder,
                   std::string device, std::function<void(const std::string&)> logError);

    // The pid of the tool; nothing when it could not be started (the box told the user).
    std::optional<int> Start();

private:
    platform::ProcessControl& processes_;
    platform::Notifier& notifier_;
    std::string programFolder_;
    std::string device_;
    std::function<void(const std::string&)> logError_;
};

// Opens an address with the desktop's default handler ("xdg-open" from the
// search path, the address as its one argument, detached so that nobody has
// to collect it); failures pass silently.
void OpenAddress(platform::ProcessControl& processes, const std::string& address);

}  // namespace KX_MT_Service
