#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/sync/AutoResetEvents.h"
#include "service/gesture/config/GestureThresholds.h"
#include "service/gesture/vocabulary/GestureRecord.h"

namespace KX_MT_Service {

using GestureSink = std::function<void(const GestureRecord&)>;

// The queue between the gesture state machine and the gesture consumers. Codes
// with a delay are held back so that a record of the opposite code, or any
// record enqueued with `cutNow` set, can still cancel them or end the wait.
// Records reach the sink in queue order, outside the queue lock, either from
// the worker thread or from `Step` when a test drives the emitter by hand.
class GestureEventEmitter {
public:
    GestureEventEmitter(const GestureThresholds& thresholds, platform::Clock& clock);
    ~GestureEventEmitter();
    GestureEventEmitter(const GestureEventEmitter&) = delete;
    GestureEventEmitter& operator=(const GestureEventEmitter&) = delete;

    // Starts the worker, which steps when a record comes and when a held
    // record's drain or delay ends, and sleeps in between; false when the
    // thread cannot be started. Without it, `Step` delivers.
    bool StartWorker();
    // Stops and joins the worker; records still queued stay queued.
    void StopWorker();
    // One pass of the worker at the clock's present time.
    void Step();

    void SetSink(GestureSink sink);
    bool HasSink() const;

    // Builds a record of `code` with the arguments as parameters, takes
    // `keepNext` into its keep flag and enqueues it.
    void Emit(GestureCode code, std::initializer_list<std::int32_t> arguments = {});
    void EmitReal(GestureCode code, std::initializer_list<double> arguments = {});
    void Enqueue(GestureRecord record);
    // While held, records queue without waking the worker; the release wakes
    // it once for all of them (the records of one touch frame, or of the
    // frames handed over together). Holds nest: the last release wakes.
    void HoldWakes();
    void ReleaseWakes();

    void EmitCornerDown(int corner, std::int32_t x, std::int32_t y);
    void EmitMoveDirection(int direction, std::int32_t x, std::int32_t y, std::int32_t dx, std::int32_t dy);
    void EmitSecondUp(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    void EmitSplit(double d, double r, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    void EmitRotate(double a, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    void EmitNearParallelCornerDown(int corner, const std::array<std::int32_t, 6>& values);
    void EmitNearParallelUp(const std::array<std::int32_t, 6>& values);
    void EmitNearParallelMove(int direction, const std::array<std::int32_t, 8>& values);
    void EmitMultiCornerDown(int corner, const std::array<std::int32_t, 8>& values);
    void EmitMultiUp(const std::array<std::int32_t, 8>& values);
    void EmitMultiCornerClick(int corner, const std::array<std::int32_t, 8>& values);
    void EmitMultiMove(int direction, const std::array<std::int32_t, 10>& values);
    void EmitAreaRestore(double value);

    // Set by the point thread: the next record built by Emit/EmitReal is kept
    // (never cancelled); the next enqueued record ends a running delay.
    std::atomic<bool> keepNext{false};
    std::atomic<bool> cutNow{false};

    // Records waiting, for tests and diagnostics.
    std::size_t QueuedCount() const;

private:
    enum class DelayPhase { None, Draining, Waiting };

    template <std::size_t N>
    void EmitValues(GestureCode code, const std::array<std::int32_t, N>& values);
    void EmitValuesFrom(GestureCode code, const std::int32_t* values, std::size_t count);
    void SignalCut();
    // Under queueLock_: cancels opposite pairs and detaches the records due now.
    std::vector<GestureRecord> TakeDeliverableLocked();
    std::int32_t DelayOf(GestureCode code) const;
    void WorkerLoop();
    // The clock time at which the queue's front moves on by itself; none while
    // nothing is queued.
    std::optional<std::uint64_t> NextStepAt();

    const GestureThresholds& thresholds_;
    platform::Clock& clock_;

    // Guards the held opposite code and the cut signals.
    mutable std::mutex delayLock_;
    GestureCode heldOpposite_ = kGestureNone;
    std::vector<std::uint64_t> cutSignals_;

    mutable std::mutex queueLock_;
    std::deque<GestureRecord> queue_;
    std::map<GestureCode, std::deque<std::uint8_t>> pendingKeeps_;

    // Only the stepping thread touches these.
    DelayPhase phase_ = DelayPhase::None;
    std::uint64_t delayStart_ = 0;
    std::uint64_t drainEnd_ = 0;
    std::int32_t delayMs_ = 0;

    mutable std::mutex sinkLock_;
    GestureSink sink_;

    std::mutex stepLock_;
    // Guards recordQueued_ and wakeHolds_.
    std::mutex wakeLock_;
    // Set by Enqueue, cleared by the worker as it wakes: a record waits for
    // the worker to look at the queue.
    bool recordQueued_ = false;
    int wakeHolds_ = 0;
    static constexpr std::size_t kStopWorker = 0;
    static constexpr std::size_t kRecordQueued = 1;
    platform::AutoResetEvents workerEvents_{2};
    std::thread worker_;
};

}  // namespace KX_MT_Service
