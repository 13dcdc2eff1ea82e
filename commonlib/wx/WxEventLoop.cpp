#include "commonlib/wx/WxEventLoop.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>

#include <algorithm>
#include <vector>

namespace KX_MT_Service {
namespace {

// Ends the application's main loop, also from within a modal dialog's loop
// (where the toolkit's ExitMainLoop does nothing): it returns once the
// dialogs over it have ended. The main loop exists only while it runs.
void ExitMainLoop() {
    if (wxTheApp == nullptr) return;
    if (wxEventLoopBase* main = wxTheApp->GetMainLoop()) main->ScheduleExit();
}

}  // namespace

class WxEventLoop::Timer final : public wxTimer {
public:
    Task tick;

    void Notify() override {
        // The tick may replace itself (SetTimer) while it runs.
        const Task running = tick;
        running();
    }
};

// The modal dialogs running now, as the toolkit announces them; once the
// loop has quit, none is let in. The toolkit ends only the run of the loop
// that is active, the innermost one: each run that ends after the quit ends
// the next one out, and the last the main loop.
class WxEventLoop::ModalDialogs final : public wxModalDialogHook {
public:
    explicit ModalDialogs(const WxEventLoop& loop) : loop_(loop) { Register(); }

    // Ends the innermost modal run, or the main loop when none runs.
    void EndInnermost() {
        for (auto it = running_.rbegin(); it != running_.rend(); ++it) {
            if ((*it)->IsModal()) {
                (*it)->EndModal(wxID_CANCEL);
                return;
            }
        }
        ExitMainLoop();
    }

protected:
    int Enter(wxDialog* dialog) override {
        if (loop_.HasQuit()) return wxID_CANCEL;
        running_.push_back(dialog);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        // A dialog's ShowModal may announce it twice (a base's ShowModal inside its own).
        const auto found = std::find(running_.rbegin(), running_.rend(), dialog);
        if (found != running_.rend()) running_.erase(std::next(found).base());
        if (loop_.HasQuit()) EndInnermost();
    }

private:
    const WxEventLoop& loop_;
    std::vector<wxDialog*> running_;
};

WxEventLoop::WxEventLoop()
    : loopThread_(std::this_thread::get_id()), modalDialogs_(std::make_unique<ModalDialogs>(*this)) {}

WxEventLoop::~WxEventLoop() {
    modalDialogs_.reset();
    for (auto& [id, timer] : timers_) timer->Stop();
}

void WxEventLoop::Post(Task task) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (quit_) return;
    }
    handler_.CallAfter([this, task = std::move(task)] {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (quit_) return;
        }
        task();
    });
}

void WxEventLoop::SetTimer(TimerId id, std::uint32_t periodMs, Task tick) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        running_.insert(id);
    }
    if (IsLoopThread()) {
        StartOnLoop(id, periodMs, std::move(tick));
    } else {
        handler_.CallAfter([this, id, periodMs, tick = std::move(tick)] { StartOnLoop(id, periodMs, tick); });
    }
}

void WxEventLoop::StartOnLoop(TimerId id, std::uint32_t periodMs, Task tick) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (running_.count(id) == 0) return;
    }
    std::unique_ptr<Timer>& timer = timers_[id];
    if (!timer) timer = std::make_unique<Timer>();
    timer->Stop();
    timer->tick = std::move(tick);
    timer->Start(static_cast<int>(periodMs));
}

void WxEventLoop::KillTimer(TimerId id) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        running_.erase(id);
    }
    if (IsLoopThread()) StopOnLoop(id);
    else handler_.CallAfter([this, id] { StopOnLoop(id); });
}

void WxEventLoop::StopOnLoop(TimerId id) {
    std::lock_guard<std::mutex> guard(lock_);
    if (running_.count(id) != 0) return;
    if (const auto it = timers_.find(id); it != timers_.end()) it->second->Stop();
}

bool WxEventLoop::IsTimerRunning(TimerId id) const {
    std::lock_guard<std::mutex> guard(lock_);
    return running_.count(id) != 0;
}

bool WxEventLoop::IsLoopThread() const {
    return std::this_thread::get_id() == loopThread_;
}

void WxEventLoop::Quit() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        quit_ = true;
    }
    if (IsLoopThread()) QuitOnLoop();
    else handler_.CallAfter([this] { QuitOnLoop(); });
}

void WxEventLoop::QuitOnLoop() {
    for (auto& [id, timer] : timers_) timer->Stop();
    modalDialogs_->EndInnermost();
}

void WxEventLoop::Run() {
    if (HasQuit() || wxTheApp == nullptr) return;
    wxTheApp->OnRun();
}

bool WxEventLoop::HasQuit() const {
    std::lock_guard<std::mutex> guard(lock_);
    return quit_;
}

}  // namespace KX_MT_Service
