#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "commonlib/loop/EventLoop.h"
#include "platform/clock/Clock.h"

namespace KX_MT_Service {

// An event loop without windows: tasks and timers run on the thread that
// calls Run (or RunPending). Timers read the time from a Clock; a test that
// moves a fake clock calls Wake so that a running loop looks at them again.
class HeadlessEventLoop final : public EventLoop {
public:
    explicit HeadlessEventLoop(platform::Clock& clock);

    void Post(Task task) override;
    void SetTimer(TimerId id, std::uint32_t periodMs, Task tick) override;
    void KillTimer(TimerId id) override;
    bool IsTimerRunning(TimerId id) const override;
    bool IsLoopThread() const override;
    void Quit() override;

    // Runs tasks and due timers until Quit; the calling thread becomes the loop.
    void Run();
    // Runs what is posted and what is due now on the calling thread, then
    // returns: the loop of a test that drives time by hand. The number of
    // tasks and ticks run.
    int RunPending();
    void Wake();
    bool HasQuit() const;

private:
    struct Timer {
        std::uint32_t periodMs = 0;
        std::uint64_t dueMs = 0;
        std::uint64_t generation = 0;
        Task tick;
    };

    // Takes the next thing to run under the lock: a task first, else a due timer.
    bool TakeNext(std::unique_lock<std::mutex>& guard, Task& next);
    std::uint64_t NextDueMs() const;

    platform::Clock& clock_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    std::map<TimerId, Timer> timers_;
    std::uint64_t generation_ = 0;
    bool quit_ = false;
    std::thread::id loopThread_;
};

}  // namespace KX_MT_Service
