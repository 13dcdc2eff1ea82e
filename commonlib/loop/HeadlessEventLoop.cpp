/*
 * Runs an EventLoop on whichever thread calls Run or RunPending. The task queue, the timers keyed
 * by id, the generation counter, the quit flag and the loop thread id all sit under lock_. Post,
 * SetTimer and Quit notify wake_ so that a waiting Run looks again. TakeNext picks work under the
 * lock, tasks before timers, and the runners call each picked task with the lock released, so it
 * may call back into the loop.
 */
#include "commonlib/loop/HeadlessEventLoop.h"

#include <chrono>
#include <limits>

namespace KX_MT_Service {

HeadlessEventLoop::HeadlessEventLoop(platform::Clock& clock) : clock_(clock) {}

void HeadlessEventLoop::Post(Task task) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (quit_) return;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

void HeadlessEventLoop::SetTimer(TimerId id, std::uint32_t periodMs, Task tick) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Creates the timer or replaces the one with this id, with the due time counted from now:
        // period 250 set at 1000 is due at 1250. The new generation makes any tick already taken
        // for the old setting skip.
        Timer& timer = timers_[id];
        timer.periodMs = periodMs;
        timer.dueMs = clock_.NowMs() + periodMs;
        timer.generation = ++generation_;
        timer.tick = std::move(tick);
    }
    wake_.notify_all();
}

void HeadlessEventLoop::KillTimer(TimerId id) {
    std::lock_guard<std::mutex> guard(lock_);
    // No notify: a waiting Run wakes at the old due time, finds nothing due and waits again, and a
    // tick already taken finds the id gone and skips.
    timers_.erase(id);
}

bool HeadlessEventLoop::IsTimerRunning(TimerId id) const {
    std::lock_guard<std::mutex> guard(lock_);
    return timers_.count(id) != 0;
}

bool HeadlessEventLoop::IsLoopThread() const {
    std::lock_guard<std::mutex> guard(lock_);
    return loopThread_ == std::this_thread::get_id();
}

void HeadlessEventLoop::Quit() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        quit_ = true;
        // Pending tasks are dropped; timers stay, but TakeNext hands out nothing once quit_ is
        // set.
        tasks_.clear();
    }
    wake_.notify_all();
}

bool HeadlessEventLoop::HasQuit() const {
    std::lock_guard<std::mutex> guard(lock_);
    return quit_;
}

void HeadlessEventLoop::Wake() {
    wake_.notify_all();
}

std::uint64_t HeadlessEventLoop::NextDueMs() const {
    std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
    for (const auto& [id, timer] : timers_) {
        if (timer.dueMs < next) next = timer.dueMs;
    }
    return next;
}

bool HeadlessEventLoop::TakeNext(std::unique_lock<std::mutex>&, Task& next) {
    if (quit_) return false;
    if (!tasks_.empty()) {
        next = std::move(tasks_.front());
        tasks_.pop_front();
        return true;
    }
    const std::uint64_t now = clock_.NowMs();
    // The timer that has waited longest goes first.
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        // Strict < keeps the lowest id among timers due at the same time.
        if (it->second.dueMs <= now && (due == timers_.end() || it->second.dueMs < due->second.dueMs)) due = it;
    }
    if (due == timers_.end()) return false;
    Timer& timer = due->second;
    // The next due time counts from now, not from the old due time, so missed periods are not made
    // up: period 100, due 1000, taken at 1030 gives 1130. A period of 0 becomes 1 ms.
    timer.dueMs = now + (timer.periodMs == 0 ? 1 : timer.periodMs);
    const TimerId id = due->first;
    const std::uint64_t generation = timer.generation;
    // Copied, not moved, because the timer keeps its tick for later periods.
    Task tick = timer.tick;
    // A tick that comes after its timer was killed or set anew is skipped.
    next = [this, id, generation, tick = std::move(tick)] {
        {
            std::lock_guard<std::mutex> guard(lock_);
            const auto it = timers_.find(id);
            if (it == timers_.end() || it->second.generation != generation) return;
        }
        tick();
    };
    return true;
}

int HeadlessEventLoop::RunPending() {
    std::unique_lock<std::mutex> guard(lock_);
    loopThread_ = std::this_thread::get_id();
    // Only what is posted or due when the call begins runs, so a timer of
    // period 0 or a task that posts itself cannot keep the call going.
    std::size_t budget = tasks_.size() + timers_.size();
    int ran = 0;
    Task next;
    // Each taken task or tick spends one unit of budget, and ran also counts ticks that turned out
    // stale and skipped.
    while (budget > 0 && TakeNext(guard, next)) {
        --budget;
        guard.unlock();
        next();
        ++ran;
        // Destroying the task before relocking lets destructors of anything it captured call back
        // into the loop without blocking on lock_.
        next = nullptr;
        guard.lock();
    }
    return ran;
}

void HeadlessEventLoop::Run() {
    std::unique_lock<std::mutex> guard(lock_);
    loopThread_ = std::this_thread::get_id();
    while (!quit_) {
        Task next;
        if (TakeNext(guard, next)) {
            guard.unlock();
            next();
            next = nullptr;
            guard.lock();
            continue;
        }
        const std::uint64_t due = NextDueMs();
        if (due == std::numeric_limits<std::uint64_t>::max()) {
            // With no timers, sleeps until Post, SetTimer, Quit or Wake notifies.
            wake_.wait(guard);
        } else {
            const std::uint64_t now = clock_.NowMs();
            // Waits in real time even when the clock is fake, which is why a test that moves the
            // clock calls Wake; an overdue timer gives a wait of 0 ms.
            wake_.wait_for(guard, std::chrono::milliseconds(due > now ? due - now : 0));
        }
    }
}

}  // namespace KX_MT_Service
