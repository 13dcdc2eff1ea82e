#pragma once

#include <wx/event.h>
#include <wx/timer.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "commonlib/loop/EventLoop.h"

namespace KX_MT_Service {

// The event loop of a program with windows: tasks run through the toolkit's
// CallAfter, timers are wxTimers. Made and run on the toolkit's main thread
// (after the toolkit has started); Run runs the application's main loop.
// Quit also ends every modal dialog then running (its ShowModal returns
// wxID_CANCEL), so that a box left open never keeps the program from ending,
// and from then on a modal dialog returns wxID_CANCEL at once.
class WxEventLoop final : public EventLoop {
public:
    WxEventLoop();
    ~WxEventLoop() override;
    WxEventLoop(const WxEventLoop&) = delete;
    WxEventLoop& operator=(const WxEventLoop&) = delete;

    void Post(Task task) override;
    void SetTimer(TimerId id, std::uint32_t periodMs, Task tick) override;
    void KillTimer(TimerId id) override;
    bool IsTimerRunning(TimerId id) const override;
    bool IsLoopThread() const override;
    void Quit() override;

    void Run();
    bool HasQuit() const;

private:
    class Timer;
    class ModalDialogs;

    void StartOnLoop(TimerId id, std::uint32_t periodMs, Task tick);
    void StopOnLoop(TimerId id);
    void QuitOnLoop();

    wxEvtHandler handler_;
    std::thread::id loopThread_;
    mutable std::mutex lock_;
    bool quit_ = false;
    std::set<TimerId> running_;
    // Touched on the loop only; a stopped timer stays until the loop ends,
    // as its own tick may be what stopped it.
    std::map<TimerId, std::unique_ptr<Timer>> timers_;
    std::unique_ptr<ModalDialogs> modalDialogs_;
};

}  // namespace KX_MT_Service
