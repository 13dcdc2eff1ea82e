#pragma once

#include <memory>
#include <string>

#include "commonlib/loop/EventLoop.h"
#include "platform/display/DisplayChanges.h"
#include "platform/session/SessionEvents.h"

namespace KX_MT_Service {

class MainPresenter;

// Says on the panel's standard error that `signal` was ignored because its
// sender, a connection of the system bus, is not logind.
void LogIgnoredSessionSignal(const std::string& signal, const std::string& sender);

// Brings the session, sleep and display events of the desktop onto the loop,
// to the main presenter. Either source may be missing. The sources stop
// before this goes; events still queued on the loop are dropped then.
class DesktopEvents {
public:
    DesktopEvents(EventLoop& loop, MainPresenter& presenter, std::unique_ptr<platform::SessionEvents> session,
                  std::unique_ptr<platform::DisplayChanges> displays);
    ~DesktopEvents();
    DesktopEvents(const DesktopEvents&) = delete;
    DesktopEvents& operator=(const DesktopEvents&) = delete;

private:
    void OnSessionEvent(platform::SessionEvent event);

    EventLoop& loop_;
    MainPresenter& presenter_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
    std::unique_ptr<platform::SessionEvents> session_;
    std::unique_ptr<platform::DisplayChanges> displays_;
};

}  // namespace KX_MT_Service
