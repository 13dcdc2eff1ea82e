#pragma once

#include <memory>
#include <string>

#include "commonlib/loop/EventLoop.h"
#include "panel/core/MainView.h"
#include "panel/core/PresenterHooks.h"
#include "platform/clock/Clock.h"
#include "platform/notifier/Notifier.h"

namespace KX_MT_Service {

class AutostartEntry;
class PanelCore;
class PanelDevices;

// What the panel runs its core with: a loop, the main window and its steps,
// and the way boxes reach the user. Windows where a display answers,
// otherwise none.
class PanelUi {
public:
    virtual ~PanelUi() = default;
    virtual EventLoop& Loop() = 0;
    virtual MainView& View() = 0;
    virtual PresenterHooks& Hooks() = 0;
    virtual platform::Notifier& Notifier() = 0;
    // The core and the frames (with the configuration read at start) exist:
    // the windows start to act on them.
    virtual void Attach(PanelCore& core, PanelDevices& devices) = 0;
    // Runs the loop until the panel exits.
    virtual void Run() = 0;
};

// What the windows need from the rest of the panel.
struct PanelUiContext {
    platform::Clock& clock;
    AutostartEntry& autostart;
    std::string programFolder;
    std::string title;
};

// The panel without windows (says so on standard error when a display was wanted).
std::unique_ptr<PanelUi> MakeHeadlessUi(platform::Clock& clock);

}  // namespace KX_MT_Service
