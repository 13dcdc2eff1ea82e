/*
 * Carries desktop session and display events from their sources onto the loop and on to the main
 * presenter. Each source callback posts a task that checks a weak copy of lifetime_ before it
 * touches this object, so tasks still queued after destruction do nothing.
 */
#include "panel/ui/DesktopEvents.h"

#include "commonlib/text/OutsideText.h"
#include "panel/core/PanelTrace.h"
#include "panel/ui/MainPresenter.h"

namespace KX_MT_Service {

void LogIgnoredSessionSignal(const std::string& signal, const std::string& sender) {
    // The sender goes through OutsideText with a limit of 64, so a newline in it is escaped and a
    // long name is cut, keeping the message on one line.
    WritePanelError("ignored " + signal + " from \"" + OutsideText(sender, 64) +
                    "\": the sender does not speak for logind\n");
}

DesktopEvents::DesktopEvents(EventLoop& loop, MainPresenter& presenter,
                             std::unique_ptr<platform::SessionEvents> session,
                             std::unique_ptr<platform::DisplayChanges> displays)
    : loop_(loop), presenter_(presenter), session_(std::move(session)), displays_(std::move(displays)) {
    const std::weak_ptr<int> alive = lifetime_;
    if (session_) {
        session_->Start([this, alive](platform::SessionEvent event) {
            loop_.Post([this, alive, event] {
                if (!alive.expired()) OnSessionEvent(event);
            });
        });
    }
    if (displays_) {
        displays_->Start([this, alive] {
            loop_.Post([this, alive] {
                if (!alive.expired()) presenter_.OnDisplayChanged();
            });
        });
    }
}

// The sources stop first, so no new task is posted; resetting lifetime_ then expires every weak
// copy held by tasks still queued.
DesktopEvents::~DesktopEvents() {
    displays_.reset();
    session_.reset();
    lifetime_.reset();
}

void DesktopEvents::OnSessionEvent(platform::SessionEvent event) {
    if (event != platform::SessionEvent::Suspending) {
        presenter_.OnSessionEvent(event);
        return;
    }
    const std::weak_ptr<int> alive = lifetime_;
    presenter_.OnSessionEvent(event, [this, alive] {
        if (!alive.expired()) session_->AllowSleep();
    });
}

}  // namespace KX_MT_Service
