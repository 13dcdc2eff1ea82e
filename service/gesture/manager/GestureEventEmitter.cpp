/*
 * Buffers gesture records between the recognizer and a single sink, holding back records whose
 * code has a delay so that a later opposite record or a cut can cancel or shorten them. Enqueue
 * appends under queueLock_, notes cut signals under delayLock_ and wakes the worker through
 * workerEvents_. Step, run by the worker or directly by tests under stepLock_, moves a held front
 * record through the None, Draining and Waiting phases and then delivers a batch.
 * TakeDeliverableLocked removes opposite pairs and returns the front record plus any delay-free
 * records behind it; Step passes these to the sink outside the queue lock.
 */
#include "service/gesture/manager/GestureEventEmitter.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

#include "commonlib/log/ErrorLog.h"
#include "service/gesture/vocabulary/GestureVocabulary.h"
#include "platform/thread/ThreadName.h"

namespace KX_MT_Service {

namespace {

// Cut signals that arrive within this many milliseconds of the last one are
// drained before a delay starts, so a stale signal never shortens it.
constexpr std::uint64_t kDrainWindowMs = 10;

// Milliseconds from now to at: 0 once at has passed, and capped at UINT32_MAX; for example, now
// 100 and at 150 give 50.
std::uint32_t MsUntil(std::uint64_t now, std::uint64_t at) {
    return at > now ? static_cast<std::uint32_t>(std::min<std::uint64_t>(at - now, UINT32_MAX)) : 0;
}

// Indexes outside the table's nine slots map to kGestureNone, as do the table's own N slots.
GestureCode FromTable(const std::array<GestureCode, 9>& table, int index) {
    return (index >= 0 && index < static_cast<int>(table.size())) ? table[static_cast<std::size_t>(index)]
                                                                  : kGestureNone;
}

constexpr GestureCode N = kGestureNone;
// Indexed by direction code: 1 right, 3 up, 5 left, 7 down.
constexpr std::array<GestureCode, 9> kMoveDirections{N, 17, N, 18, N, 19, N, 20, N};
constexpr std::array<GestureCode, 9> kNearParallelMoveDirections{N, 49, N, 50, N, 51, N, 52, N};
constexpr std::array<GestureCode, 9> kMultiMoveDirections{N, 78, N, 79, N, 80, N, 81, N};
// Indexed by corner code: 1 left-top, 2 right-top, 3 left-bottom, 4 right-bottom.
constexpr std::array<GestureCode, 9> kCornerDowns{N, 2, 3, 4, 5, N, N, N, N};
constexpr std::array<GestureCode, 9> kNearParallelCornerDowns{N, 41, 42, 43, 44, N, N, N, N};
constexpr std::array<GestureCode, 9> kMultiCornerDowns{N, 66, 67, 68, 69, N, N, N, N};
constexpr std::array<GestureCode, 9> kMultiCornerClicks{N, 73, 74, 75, 76, N, N, N, N};

}  // namespace

GestureEventEmitter::GestureEventEmitter(const GestureThresholds& thresholds, platform::Clock& clock)
    : thresholds_(thresholds), clock_(clock) {}

GestureEventEmitter::~GestureEventEmitter() { StopWorker(); }

bool GestureEventEmitter::StartWorker() {
    if (worker_.joinable()) {
        return true;
    }
    // The stop event is reset first, so a stop left set by an earlier StopWorker does not end the
    // new worker at once.
    workerEvents_.Reset(kStopWorker);
    try {
        worker_ = std::thread([this] {
            platform::NameCurrentThread("gesture-events");
            WorkerLoop();
        });
    } catch (const std::system_error& error) {
        GetErrorLog().LogError(" start gesture emitter thread fail:%s\n", error.what());
        return false;
    }
    // Real-time scheduling needs a privilege the service may lack; the worker
    // then runs at normal priority.
    sched_param param{};
    param.sched_priority = 1;
    pthread_setschedparam(worker_.native_handle(), SCHED_FIFO, &param);
    return true;
}

void GestureEventEmitter::StopWorker() {
    // The worker returns only when its wait reports kStopWorker, so a Step already in progress
    // completes first.
    if (worker_.joinable()) {
        workerEvents_.Set(kStopWorker);
        worker_.join();
    }
}

void GestureEventEmitter::WorkerLoop() {
    for (;;) {
        Step();
        // Between records only the clock moves a held record on: the worker
        // sleeps until its drain or its delay ends, or until a record comes
        // (a cut comes with one); with nothing queued, until a record comes.
        const std::optional<std::uint64_t> due = NextStepAt();
        // A due time already in the past gives a zero timeout, so the loop steps again without
        // sleeping.
        const std::optional<std::size_t> event =
            due ? workerEvents_.WaitAnyFor(MsUntil(clock_.NowMs(), *due)) : workerEvents_.WaitAny();
        if (event == kStopWorker) return;
        std::lock_guard<std::mutex> lock(wakeLock_);
        // Cleared only after the wait, so a record enqueued while Step runs sets the event again
        // and the next wait returns at once.
        recordQueued_ = false;
    }
}

// Runs under stepLock_, so phase_ and drainEnd_ are never read while a Step is changing them.
std::optional<std::uint64_t> GestureEventEmitter::NextStepAt() {
    std::lock_guard<std::mutex> stepLock(stepLock_);
    if (QueuedCount() == 0) {
        return std::nullopt;
    }
    switch (phase_) {
        case DelayPhase::Draining:
            return drainEnd_;
        case DelayPhase::Waiting:
            return drainEnd_ + static_cast<std::uint64_t>(delayMs_);
        case DelayPhase::None:
            break;
    }
    // A delayed record reached the front after others were delivered.
    return clock_.NowMs();
}

void GestureEventEmitter::SetSink(GestureSink sink) {
    std::lock_guard<std::mutex> lock(sinkLock_);
    sink_ = std::move(sink);
}

bool GestureEventEmitter::HasSink() const {
    std::lock_guard<std::mutex> lock(sinkLock_);
    return static_cast<bool>(sink_);
}

std::size_t GestureEventEmitter::QueuedCount() const {
    std::lock_guard<std::mutex> lock(queueLock_);
    return queue_.size();
}

std::int32_t GestureEventEmitter::DelayOf(GestureCode code) const { return thresholds_.Delay(code); }

void GestureEventEmitter::Emit(GestureCode code, std::initializer_list<std::int32_t> arguments) {
    EmitValuesFrom(code, arguments.begin(), arguments.size());
}

// The parameter count equals the argument count; keepNext is consumed here, so it applies to this
// one record only.
void GestureEventEmitter::EmitReal(GestureCode code, std::initializer_list<double> arguments) {
    GestureRecord record(static_cast<std::uint16_t>(arguments.size()));
    record.code = code;
    std::copy(arguments.begin(), arguments.end(), record.params.begin());
    record.keep = keepNext.exchange(false) ? 1 : 0;
    Enqueue(std::move(record));
}

void GestureEventEmitter::EmitValuesFrom(GestureCode code, const std::int32_t* values, std::size_t count) {
    GestureRecord record(static_cast<std::uint16_t>(count));
    record.code = code;
    for (std::size_t i = 0; i < count; ++i) {
        record.params[i] = values[i];
    }
    record.keep = keepNext.exchange(false) ? 1 : 0;
    Enqueue(std::move(record));
}

template <std::size_t N>
void GestureEventEmitter::EmitValues(GestureCode code, const std::array<std::int32_t, N>& values) {
    EmitValuesFrom(code, values.data(), N);
}

// The keep flag is also pushed to pendingKeeps_ under the record's code in queue order, so
// TakeDeliverableLocked can find the oldest pending keep of a code.
void GestureEventEmitter::Enqueue(GestureRecord record) {
    const GestureCode code = record.code;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        pendingKeeps_[code].push_back(record.keep);
        queue_.push_back(std::move(record));
    }
    // The cut is in place before the wake: a worker asleep until a delay ends
    // must find it when the record wakes it.
    if (cutNow.exchange(false)) {
        SignalCut();
    } else {
        std::lock_guard<std::mutex> lock(delayLock_);
        // A record of the code opposite to the held one counts as a cut: it ends the held record's
        // wait, and if both are unkept they can then cancel as a pair.
        if (heldOpposite_ == code) {
            cutSignals_.push_back(clock_.NowMs());
        }
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(wakeLock_);
        // A worker woken already that has not yet looked at the queue needs
        // no second wake.
        wake = !std::exchange(recordQueued_, true) && wakeHolds_ == 0;
    }
    if (wake) workerEvents_.Set(kRecordQueued);
}

void GestureEventEmitter::HoldWakes() {
    std::lock_guard<std::mutex> lock(wakeLock_);
    ++wakeHolds_;
}

void GestureEventEmitter::ReleaseWakes() {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(wakeLock_);
        // A release without its hold (the emitter was made anew between the
        // two) counts for nothing.
        if (wakeHolds_ == 0) return;
        // Wakes only when this was the last hold and a record was queued meanwhile; for example,
        // hold, hold, enqueue, release wakes nothing, and the second release wakes once.
        wake = --wakeHolds_ == 0 && recordQueued_;
    }
    if (wake) workerEvents_.Set(kRecordQueued);
}

void GestureEventEmitter::SignalCut() {
    std::lock_guard<std::mutex> lock(delayLock_);
    cutSignals_.push_back(clock_.NowMs());
}

// A held record goes through Draining, where cut signals near the start extend a short window and
// are consumed, and then Waiting, the configured delay, which any cut before its deadline ends
// early. Nothing is delivered until both are done; each early return leaves the phase in place for
// the next Step.
void GestureEventEmitter::Step() {
    std::lock_guard<std::mutex> stepLock(stepLock_);
    const std::uint64_t now = clock_.NowMs();
    GestureCode front = kGestureNone;
    bool empty = true;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        empty = queue_.empty();
        if (!empty) {
            front = queue_.front().code;
        }
    }
    if (empty) {
        // Any signal so far would be drained by the next delay anyway.
        std::lock_guard<std::mutex> lock(delayLock_);
        cutSignals_.clear();
        return;
    }
    // Only a front record with a positive delay is held; a zero or negative delay goes straight to
    // delivery.
    if (phase_ == DelayPhase::None) {
        std::lock_guard<std::mutex> lock(delayLock_);
        const std::int32_t delay = DelayOf(front);
        if (delay > 0) {
            // Later cuts are matched against the code opposite to the record that started the
            // hold.
            heldOpposite_ = OppositeGestureCode(front);
            phase_ = DelayPhase::Draining;
            delayStart_ = now;
            drainEnd_ = now + kDrainWindowMs;
            delayMs_ = delay;
        } else {
            // Any signal so far would be drained by the next delay anyway.
            cutSignals_.clear();
        }
    }
    if (phase_ == DelayPhase::Draining) {
        std::lock_guard<std::mutex> lock(delayLock_);
        bool drained = true;
        // Each signal before drainEnd_ is consumed and moves the end to 10 ms after it, but never
        // earlier than 10 ms after the start. A start at 100 gives an end of 110; a signal at 105
        // moves it to 115, one at 112 then moves it to 122, and one at 90 leaves it at 110.
        while (drained) {
            drained = false;
            for (auto it = cutSignals_.begin(); it != cutSignals_.end(); ++it) {
                if (*it < drainEnd_) {
                    drainEnd_ = std::max(drainEnd_, std::max(delayStart_, *it) + kDrainWindowMs);
                    cutSignals_.erase(it);
                    drained = true;
                    break;
                }
            }
        }
        if (now < drainEnd_) {
            return;
        }
        // Signals at or after drainEnd_ survive the drain and are left for the Waiting check.
        phase_ = DelayPhase::Waiting;
    }
    if (phase_ == DelayPhase::Waiting) {
        std::lock_guard<std::mutex> lock(delayLock_);
        const std::uint64_t deadline = drainEnd_ + static_cast<std::uint64_t>(delayMs_);
        // The first signal before the deadline ends the wait now and is consumed, so one signal
        // ends one delay.
        const auto cut = std::find_if(cutSignals_.begin(), cutSignals_.end(),
                                      [deadline](std::uint64_t at) { return at < deadline; });
        if (cut != cutSignals_.end()) {
            cutSignals_.erase(cut);
        } else if (now < deadline) {
            return;
        }
        heldOpposite_ = kGestureNone;
        phase_ = DelayPhase::None;
    }
    std::vector<GestureRecord> due;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        due = TakeDeliverableLocked();
    }
    // The sink is copied under sinkLock_ and called with only stepLock_ held, so replacing the
    // sink meanwhile does not affect this batch.
    GestureSink sink;
    {
        std::lock_guard<std::mutex> lock(sinkLock_);
        sink = sink_;
    }
    // Without a sink the taken records are not delivered, and they have already left the queue.
    if (!sink) {
        return;
    }
    for (const GestureRecord& record : due) {
        sink(record);
    }
}

// Cancellation runs only with two or more records queued. A record with an opposite code and keep
// 0 is erased when the oldest pending keep of its opposite is also 0, and that keep entry is
// popped; the opposite record is later erased the same way when reached. So [A, B], with B
// opposite A and both unkept, leaves an empty queue, while a kept record on either side stops both
// from cancelling.
std::vector<GestureRecord> GestureEventEmitter::TakeDeliverableLocked() {
    if (queue_.size() > 1) {
        for (auto it = queue_.begin(); it != queue_.end();) {
            const GestureCode opposite = OppositeGestureCode(it->code);
            if (opposite != kGestureNone && it->keep == 0) {
                const auto keeps = pendingKeeps_.find(opposite);
                if (keeps != pendingKeeps_.end() && !keeps->second.empty() && keeps->second.front() == 0) {
                    keeps->second.pop_front();
                    it = queue_.erase(it);
                    continue;
                }
            }
            ++it;
        }
    }
    std::vector<GestureRecord> due;
    // The front record is always taken; later ones follow only while the next front has no delay.
    // A delayed record therefore stops the batch and starts its own hold on the next Step; for
    // example, [X, Y, D, Z] with only D delayed delivers X and Y now.
    while (!queue_.empty()) {
        GestureRecord record = std::move(queue_.front());
        queue_.pop_front();
        // The delivered record's oldest keep entry is dropped, so pendingKeeps_ stays in step with
        // the queue.
        auto& keeps = pendingKeeps_[record.code];
        if (!keeps.empty()) {
            keeps.pop_front();
        }
        due.push_back(std::move(record));
        if (queue_.empty() || DelayOf(queue_.front().code) != 0) {
            break;
        }
    }
    return due;
}

void GestureEventEmitter::EmitCornerDown(int corner, std::int32_t x, std::int32_t y) {
    // A corner outside 1 to 4 maps to kGestureNone, and then nothing is enqueued.
    const GestureCode code = FromTable(kCornerDowns, corner);
    if (code != kGestureNone) {
        Emit(code, {x, y});
    }
}

void GestureEventEmitter::EmitMoveDirection(int direction, std::int32_t x, std::int32_t y, std::int32_t dx,
                                            std::int32_t dy) {
    Emit(FromTable(kMoveDirections, direction), {x, y, dx, dy});
}

void GestureEventEmitter::EmitSecondUp(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    Emit(kGestureSecondUp, {x1, y1, x2, y2});
}

void GestureEventEmitter::EmitSplit(double d, double r, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                                    std::int32_t y2) {
    GestureRecord record(6);
    // The sign of d picks the code and the magnitude is stored; this path builds the record itself
    // and leaves keepNext untouched.
    record.code = d > 0 ? kGestureSplitApart : kGestureSplitClose;
    record.params = {std::fabs(d), std::fabs(r), static_cast<double>(x1), static_cast<double>(y1),
                     static_cast<double>(x2), static_cast<double>(y2)};
    Enqueue(std::move(record));
}

void GestureEventEmitter::EmitRotate(double a, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                                     std::int32_t y2) {
    GestureRecord record(5);
    // A positive a is anticlockwise; anything else, including 0, is clockwise.
    record.code = a > 0 ? kGestureRotateAnticlockwise : kGestureRotateClockwise;
    record.params = {std::fabs(a), static_cast<double>(x1), static_cast<double>(y1), static_cast<double>(x2),
                     static_cast<double>(y2)};
    Enqueue(std::move(record));
}

void GestureEventEmitter::EmitNearParallelCornerDown(int corner, const std::array<std::int32_t, 6>& values) {
    const GestureCode code = FromTable(kNearParallelCornerDowns, corner);
    if (code != kGestureNone) {
        EmitValues(code, values);
    }
}

void GestureEventEmitter::EmitNearParallelUp(const std::array<std::int32_t, 6>& values) {
    EmitValues(kGestureNearParallelUp, values);
}

void GestureEventEmitter::EmitNearParallelMove(int direction, const std::array<std::int32_t, 8>& values) {
    EmitValues(FromTable(kNearParallelMoveDirections, direction), values);
}

void GestureEventEmitter::EmitMultiCornerDown(int corner, const std::array<std::int32_t, 8>& values) {
    const GestureCode code = FromTable(kMultiCornerDowns, corner);
    if (code != kGestureNone) {
        EmitValues(code, values);
    }
}

void GestureEventEmitter::EmitMultiUp(const std::array<std::int32_t, 8>& values) {
    EmitValues(kGestureMultiUp, values);
}

void GestureEventEmitter::EmitMultiCornerClick(int corner, const std::array<std::int32_t, 8>& values) {
    const GestureCode code = FromTable(kMultiCornerClicks, corner);
    if (code != kGestureNone) {
        EmitValues(code, values);
    }
}

void GestureEventEmitter::EmitMultiMove(int direction, const std::array<std::int32_t, 10>& values) {
    EmitValues(FromTable(kMultiMoveDirections, direction), values);
}

void GestureEventEmitter::EmitAreaRestore(double value) { EmitReal(kGestureMultiAreaRestore, {value}); }

}  // namespace KX_MT_Service
