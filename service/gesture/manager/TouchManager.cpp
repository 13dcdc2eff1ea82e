/*
 * Turns raw touch points into state-machine calls and primary-finger gestures. HandleTouch
 * serialises callers on feedLock_, asks the touch hook, copies the point into the shared
 * TouchContext and dispatches by kind. Downs, moves and ups update the per-finger maps around the
 * current handler's OnDown, OnMove and OnUp. Frame markers wrap the handler's frame calls in the
 * emitter's HoldWakes and ReleaseWakes. Handlers switch state through ChangeState. Until Enable
 * runs, current_ is a do-nothing handler, so points are only bookkept.
 */
#include "service/gesture/manager/TouchManager.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "service/gesture/states/MultiPointsStateHandler.h"
#include "service/gesture/states/OnePointStateHandler.h"
#include "service/gesture/states/OneSecondPointStateHandler.h"
#include "service/gesture/states/TwoPointsStateHandler.h"
#include "service/gesture/states/WaitStateHandler.h"

namespace KX_MT_Service {

// Every handler shares the emitter, thresholds and clock by reference, so all three must outlive
// the manager.
TouchManager::TouchManager(GestureEventEmitter& emitter, GestureThresholds& thresholds, platform::Clock& clock)
    : emitter_(emitter), thresholds_(thresholds), clock_(clock) {
    handlers_[kWaitState] = std::make_unique<WaitStateHandler>(emitter_);
    handlers_[kOnePointState] = std::make_unique<OnePointStateHandler>(emitter_, thresholds_, clock_);
    handlers_[kOneSecondPointState] = std::make_unique<OneSecondPointStateHandler>(emitter_);
    handlers_[kTwoPointsState] = std::make_unique<TwoPointsStateHandler>(emitter_, thresholds_, clock_);
    // No transition leads to slot 4.
    handlers_[4] = std::make_unique<StateHandler>();
    handlers_[kMultiPointsState] = std::make_unique<MultiPointsStateHandler>(emitter_, thresholds_, clock_);
}

TouchManager::~TouchManager() = default;

bool TouchManager::HandleTouch(int kind, std::int16_t id, std::int32_t x, std::int32_t y, std::int32_t w,
                               std::int32_t h) {
    std::lock_guard<std::mutex> lock(feedLock_);
    return HandleTouchLocked(kind, id, x, y, w, h);
}

// The caller must hold feedLock_. ReleaseAllFingers calls this directly because it already holds
// the lock.
bool TouchManager::HandleTouchLocked(int kind, std::int16_t id, std::int32_t x, std::int32_t y, std::int32_t w,
                                     std::int32_t h) {
    // Kind 3 skips the hook and all bookkeeping and repeats the previous answer.
    if (kind == kTouchIgnored) {
        return lastTouchResult_;
    }
    // Every other kind reaches the hook, including frame markers and unknown kinds. The context's
    // current point is overwritten for all of them, so frame markers leave their own id, x, y, w
    // and h there.
    lastTouchResult_ = touchHook_ ? touchHook_(id, kind, x, y, w, h) : true;
    const ForwardedPoint point{id, x, y, w, h};
    context_.SetCurrent(point);
    switch (kind) {
        case kTouchDown:
            HandleDown(point);
            break;
        case kTouchMove:
            HandleMove(point);
            break;
        case kTouchUp:
            HandleUp(point);
            break;
        case kTouchFrameBegin:
            // The gestures of a frame reach the emitter's worker together.
            emitter_.HoldWakes();
            // The frame number arrives in the 16-bit id, so 0xFFFE becomes -2.
            context_.frame = id;
            context_.frameTime = x;
            current_->OnFrameBegin(context_, *this);
            break;
        case kTouchFrameEnd:
            current_->OnFrameEnd(context_, *this);
            // The release comes after OnFrameEnd, so gestures emitted at frame end join the held
            // batch. Complaints are flushed once per frame.
            emitter_.ReleaseWakes();
            complaints_.Flush();
            break;
        default:
            break;
    }
    return lastTouchResult_;
}

void TouchManager::HandleDown(const ForwardedPoint& point) {
    if (context_.points.empty() || primaryId_ == -1) {
        primaryId_ = point.id;
        emitter_.Emit(kGesturePrimaryDown, {point.x, point.y});
    }
    // A repeated down of a finger already down keeps its stored position and down time.
    if (context_.points.contains(point.id)) {
        return;
    }
    // The down time is recorded before OnDown, but the point and pin are added after it. The
    // handler therefore sees the new finger only as the context's current point.
    context_.downTimes[point.id] = clock_.NowMs();
    current_->OnDown(context_, *this);
    context_.points[point.id] = point;
    context_.pinned[point.id] = true;
}

// Compares squared distances in 64 bits, so no square root is needed and 32-bit coordinates cannot
// overflow. From (0,0) to (300,400) is within 500, since 90000 + 160000 = 250000 <= 250000.
bool TouchManager::WithinSquared(const ForwardedPoint& a, const ForwardedPoint& b, std::int64_t distance) const {
    const std::int64_t dx = static_cast<std::int64_t>(a.x) - b.x;
    const std::int64_t dy = static_cast<std::int64_t>(a.y) - b.y;
    return dx * dx + dy * dy <= distance * distance;
}

void TouchManager::HandleMove(const ForwardedPoint& point) {
    if (!context_.points.contains(point.id)) {
        // The report is rate-limited by complaints_. Treating the move as a down first means
        // stored equals the point on this call.
        complaints_.Report("move without down", " find a point which is move but havent down;\n");
        HandleDown(point);
    }
    const ForwardedPoint stored = context_.points[point.id];
    const bool primary = point.id == primaryId_;
    bool pin = false;
    if (primary) {
        emitter_.Emit(kGesturePrimaryMove, {point.x, point.y});
        const std::uint64_t now = clock_.NowMs();
        const std::uint64_t downTime = context_.downTimes[point.id];
        // The pin holds only while the finger was pinned, lies within InitialMoveDis of its stored
        // position and is no later than InitialMoveWaitTime after its down. A negative wait is
        // clamped to 0, and now >= downTime keeps the unsigned subtraction from wrapping. While
        // pinned, the handler sees the stored position, and that position is kept as the finger's
        // point.
        pin = context_.pinned[point.id] &&
              WithinSquared(point, stored, thresholds_.Scaled(ScaledThreshold::InitialMoveDis)) && now >= downTime &&
              now - downTime <= static_cast<std::uint64_t>(
                                    std::max(0, thresholds_.Time(TimeThreshold::InitialMoveWaitTime)));
        if (pin) {
            context_.x = stored.x;
            context_.y = stored.y;
        }
    }
    const std::int32_t tolerance = thresholds_.ActiveMoveTolerance();
    // Moves within the tolerance of the last accepted position are dropped unless the contact area
    // exceeds BigPointArea. They never update the stored point, so small steps add up until one
    // passes the tolerance. A tolerance of 0 or less disables the filter.
    const bool jitter = tolerance > 0 && WithinSquared(point, stored, tolerance) &&
                        static_cast<std::int64_t>(point.w) * point.h <=
                            thresholds_.Scaled(ScaledThreshold::BigPointArea);
    if (!jitter) {
        current_->OnMove(context_, *this);
        context_.points[point.id] = context_.Current();
    }
    if (primary) {
        // Only the primary's flag changes. Once it is false the conjunction above cannot make it
        // true again.
        context_.pinned[point.id] = pin;
    }
}

void TouchManager::HandleUp(const ForwardedPoint& point) {
    if (!context_.points.contains(point.id)) {
        // An unknown up has already passed the hook but changes nothing else.
        return;
    }
    if (point.id == primaryId_) {
        if (context_.points.size() == 1) {
            // keepNext is set just before this Emit, so the primary up is the record that carries
            // it.
            emitter_.keepNext = true;
            emitter_.Emit(kGesturePrimaryUp, {point.x, point.y});
            primaryId_ = -1;
        } else {
            // Latest down wins; on equal times the lowest id, the first met.
            std::int16_t next = -1;
            std::uint64_t latest = 0;
            bool found = false;
            for (const auto& [id, downTime] : context_.downTimes) {
                // Strictly greater keeps the first id met on equal times, and the map iterates ids
                // in ascending order. With finger 1 down at 100 and fingers 2 and 3 both at 300,
                // lifting 1 makes 2 primary.
                if (id != point.id && (!found || downTime > latest)) {
                    next = id;
                    latest = downTime;
                    found = true;
                }
            }
            primaryId_ = next;
            emitter_.Emit(kGesturePrimaryChanged, {point.x, point.y});
        }
    }
    // OnUp still sees the lifted finger in the maps; it is erased only afterwards.
    current_->OnUp(context_, *this);
    context_.points.erase(point.id);
    context_.pinned.erase(point.id);
    context_.downTimes.erase(point.id);
}

void TouchManager::ChangeState(StateChange change) {
    // Out-of-range indices are ignored. Index 4 is accepted and selects the do-nothing handler.
    if (change.index < 0 || change.index >= kStateCount) {
        return;
    }
    current_->Leave(context_, change.fresh);
    current_ = handlers_[static_cast<std::size_t>(change.index)].get();
    current_->Enter(context_, *this, change.fresh);
}

void TouchManager::SetTouchHook(TouchHook hook) {
    std::lock_guard<std::mutex> lock(feedLock_);
    touchHook_ = std::move(hook);
}

void TouchManager::Enable(GestureSink sink) {
    std::lock_guard<std::mutex> lock(feedLock_);
    // Only the first Enable resets the state, so later calls just swap the sink.
    if (!enabled_) {
        current_ = handlers_[kWaitState].get();
        enabled_ = true;
    }
    emitter_.SetSink(std::move(sink));
}

void TouchManager::ReleaseAllFingers() {
    std::lock_guard<std::mutex> lock(feedLock_);
    std::vector<ForwardedPoint> down;
    // The fingers are copied first because each up erases from context_.points. The ups go in
    // ascending id order, and each passes the hook and the current handler like a real up.
    for (const auto& [id, point] : context_.points) {
        down.push_back(point);
    }
    for (const ForwardedPoint& point : down) {
        HandleTouchLocked(kTouchUp, point.id, point.x, point.y, point.w, point.h);
    }
}

int TouchManager::CurrentStateIndex() const {
    // Returns -1 while current_ is still idle_, that is, before Enable.
    for (int i = 0; i < kStateCount; ++i) {
        if (handlers_[static_cast<std::size_t>(i)].get() == current_) {
            return i;
        }
    }
    return -1;
}

}  // namespace KX_MT_Service
