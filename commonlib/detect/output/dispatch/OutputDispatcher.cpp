/*
 * Sends queued frames to a FrameSender from a thread of its own, one turn per paced period. Append
 * builds a frame on the caller's thread and moves each closed frame into a deque. Run paces Turn,
 * which either repeats the kept moves of the last frame or passes the oldest queued frame through
 * DispatchFrame and the smoother. current_ is touched only by Append, and kept_ and repeat_ only
 * by Turn and Run, so queueLock_ guards the deque alone.
 */
#include "commonlib/detect/output/dispatch/OutputDispatcher.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>

#include "commonlib/detect/output/dispatch/DispatchPacer.h"
#include "platform/thread/ThreadName.h"

namespace KX_MT_Service {

OutputDispatcher::OutputDispatcher(FrameSender& sender, platform::Clock& clock) : sender_(sender), clock_(clock) {}

OutputDispatcher::~OutputDispatcher() {
    Stop();
}

void OutputDispatcher::Configure(std::int32_t periodMs, std::int32_t repeatCount) {
    period_.store(periodMs);
    repeatCount_.store(repeatCount);
}

void OutputDispatcher::Start(std::int32_t periodMs, std::int32_t repeatCount) {
    Configure(periodMs, repeatCount);
    // A running thread keeps going. It reads the new period on its next loop and the new count on
    // the next frame it keeps.
    if (thread_.joinable()) {
        return;
    }
    stop_.Reset(0);
    thread_ = std::thread([this] {
        platform::NameCurrentThread("point-dispatch");
        Run();
    });
    // Best effort: without the right to real-time scheduling the thread runs
    // at normal priority.
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &param);
}

void OutputDispatcher::Stop() {
    if (thread_.joinable()) {
        stop_.Set(0);
        thread_.join();
    }
}

void OutputDispatcher::Append(const DispatchTouchPoint& point) {
    current_.push_back(point);
    if (point.type == 5) {
        std::lock_guard<std::mutex> guard(queueLock_);
        queue_.push_back(std::move(current_));
        current_.clear();
    }
}

std::size_t OutputDispatcher::QueuedFrames() const {
    std::lock_guard<std::mutex> guard(queueLock_);
    return queue_.size();
}

bool OutputDispatcher::TakeOldest(DispatchFrameList& frame) {
    std::lock_guard<std::mutex> guard(queueLock_);
    if (queue_.empty()) {
        return false;
    }
    frame = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

bool OutputDispatcher::Turn() {
    // With a repeat count of 2, a frame moving to 200 is sent once and then twice more from kept_
    // before the next queued frame is taken. A frame holding only a down keeps nothing and sets no
    // repeats.
    if (repeat_ > 0) {
        DispatchFrame(kept_, nullptr);
        --repeat_;
        return true;
    }
    DispatchFrameList frame;
    if (!TakeOldest(frame)) {
        return false;
    }
    kept_.clear();
    DispatchFrame(frame, &kept_);
    if (!kept_.empty()) {
        repeat_ = repeatCount_.load();
    }
    return true;
}

void OutputDispatcher::DispatchFrame(const DispatchFrameList& frame, DispatchFrameList* keep) {
    DispatchTouchPoint begin;
    DispatchTouchPoint end;
    for (const DispatchTouchPoint& point : frame) {
        // A restart resets the smoother and the sender's sent points before the begin goes out, so
        // nothing is smoothed across the transform change.
        if (point.type == 4) {
            begin = point;
            if (point.restart) {
                smoother_.Restart();
                sender_.ForgetSentPoints();
            }
            sender_.SendFrameBegin(point.frameTime);
        } else if (point.type == 5) {
            end = point;
            // The end goes out with the sender's frame counter as its id, followed by the
            // smoother's sub-frames. The smoother frame is then reset for the next frame.
            sender_.SendTouchPoint(point.x, point.y, point.w, point.h, 5, sender_.FrameCounter());
            std::vector<SmoothedFrame> frames;
            if (smoother_.CollectSubFrames(frames)) {
                for (const SmoothedFrame& subFrame : frames) {
                    sender_.SendSmoothedFrame(subFrame);
                }
            }
            smoother_.ResetSmootherFrame();
        } else {
            const SmoothedPoint out = smoother_.SmoothPointByRule(point.type, point.id, point.x, point.w, point.dx,
                                                                  point.y, point.h, point.dy);
            // A refused point is no contact; it is not sent on as one.
            if (out.id >= 0) {
                sender_.SendTouchPoint(out.x, out.y, out.w, out.h, out.type, out.id);
            }
            // Only moves are kept, placed after the begin record, so a repeat never resends a down
            // or an up.
            if (keep != nullptr && point.type == 1) {
                if (keep->empty()) {
                    keep->push_back(begin);
                }
                keep->push_back(point);
            }
        }
    }
    if (keep != nullptr && !keep->empty()) {
        keep->front() = begin;
        keep->push_back(end);
    }
}

void OutputDispatcher::Drain() {
    DispatchFrameList frame;
    while (TakeOldest(frame)) {
        DispatchFrame(frame, nullptr);
    }
}

void OutputDispatcher::Run() {
    DispatchPacer pacer;
    repeat_ = 0;
    kept_.clear();
    while (!stop_.WaitAnyFor(0)) {
        // The period is read on each loop so that Configure changes a running thread's rate. With
        // period 16 and 4 ms of work, the pacer returns a 12 ms wait, so turns start 16 ms apart.
        // The wait blocks on the stop event, so Stop cuts it short.
        pacer.SetPeriod(period_.load());
        const std::int64_t wait = pacer.Wait();
        if (wait > 0 && stop_.WaitAnyFor(static_cast<std::uint32_t>(std::min<std::int64_t>(wait, UINT32_MAX)))) {
            break;
        }
        // Only the work is charged: charging the wait too would send every
        // other turn at once.
        const auto t0 = static_cast<std::int64_t>(clock_.NowMs());
        if (!Turn()) {
            // An empty queue costs about 1 ms, which is charged, so an idle thread polls once per
            // period instead of spinning.
            clock_.SleepMs(1);
        }
        pacer.Charge(static_cast<std::int64_t>(clock_.NowMs()) - t0);
    }
    Drain();
}

}  // namespace KX_MT_Service
