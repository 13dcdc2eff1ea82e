#pragma once

#include <cstdint>
#include <functional>

namespace KX_MT_Service {

using TimerId = int;

// The thread that owns a program's state (its UI thread): other threads hand
// it work with Post, and timers tick on it. Handlers that run on the loop need
// no lock against each other.
class EventLoop {
public:
    using Task = std::function<void()>;

    virtual ~EventLoop() = default;

    // Runs `task` on the loop after every task posted before it; any thread.
    // Tasks posted after Quit are dropped.
    virtual void Post(Task task) = 0;
    // Starts timer `id`, or restarts it when it runs: `tick` runs on the loop
    // every `periodMs` until KillTimer(id). Any thread.
    virtual void SetTimer(TimerId id, std::uint32_t periodMs, Task tick) = 0;
    // Stops timer `id`; no tick of it runs after this returns on the loop.
    virtual void KillTimer(TimerId id) = 0;
    virtual bool IsTimerRunning(TimerId id) const = 0;
    // Whether the caller runs on the loop.
    virtual bool IsLoopThread() const = 0;
    // Makes Run return once the task running now has ended.
    virtual void Quit() = 0;
};

}  // namespace KX_MT_Service
