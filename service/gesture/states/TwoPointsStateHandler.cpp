/*
 * Implements the two-finger state of the touch state machine: each recorded move goes into a
 * shared TwoPointTracker, and the state passes it to one of four move handlers, for waiting,
 * rotating, splitting or near-parallel drag, through the one-finger or the both-finger path chosen
 * by trail dominance. The handlers share the tracker, thresholds, clock and emitter through the
 * owning state and change only through SelectMoveHandler, which runs the old handler's Leave
 * before the new one's Enter with the same mode. Changes are debounced: a handler must see the
 * same candidate on consecutive calls, or still be inside its start window, before it moves on.
 * The state's Enter, OnUp and Leave drive the fresh, fall-back and end paths, where down, up,
 * click and end events are emitted.
 */
#include "service/gesture/states/TwoPointsStateHandler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <tuple>

#include "commonlib/system/GeometryMath.h"
#include "service/gesture/manager/TouchManager.h"
#include "service/gesture/states/GroupGestureCodes.h"

namespace KX_MT_Service {

namespace {

// 15, 90, 10 and 20 degrees in radians; 15 degrees is pi/12.
constexpr double kAngle15 = 0.2617993877991494;
constexpr double kAngle90 = std::numbers::pi / 2.0;
constexpr double kAngle10 = 0.17453292519943295;
constexpr double kAngle20 = 0.3490658503988659;
// The drag's click intervals are the configured ones times a single-precision 1.2.
constexpr double kDragIntervalFactor = 1.2000000476837158;

// Scales, then truncates toward zero: 300 ms gives 360.0000143, returned as 360.
std::int64_t DragInterval(std::int32_t interval) {
    return static_cast<std::int64_t>(interval * kDragIntervalFactor);
}

// Strict compare on the float span, so a distance exactly equal does not count.
bool FartherThan(const ForwardedPoint& a, const ForwardedPoint& b, std::int64_t distance) {
    return PointSpan(a, b) > static_cast<float>(distance);
}

// Exact integer test, inclusive: an offset of (3, 4) is within a distance of 5.
bool PairWithinSquared(const ForwardedPoint& a, const ForwardedPoint& b, std::int64_t distance) {
    const std::int64_t dx = static_cast<std::int64_t>(a.x) - b.x;
    const std::int64_t dy = static_cast<std::int64_t>(a.y) - b.y;
    return dx * dx + dy * dy <= distance * distance;
}

bool SamePosition(const ForwardedPoint& a, const ForwardedPoint& b) { return a.x == b.x && a.y == b.y; }

// The sign step shared by rotation and split: a reversal only counts once it
// has lasted three steps.
void StepFlips(int sign, int lastSign, int& flipCount) {
    // Only a sign opposite to lastSign counts, cycling the count 1, 2, 0; the same sign clears it,
    // and a lastSign of 0 leaves it alone. Callers emit only at count 0 and set lastSign only when
    // they emit, so with lastSign +1 the third -1 step in a row brings the count back to 0 and
    // lets the reversal through, while a +1 step in between clears the count.
    if (sign * lastSign < 0) {
        flipCount = (flipCount + 1) % 3;
    } else if (sign * lastSign > 0) {
        flipCount = 0;
    }
}

}  // namespace

// --- debounce ------------------------------------------------------------

void TwoPointsStateHandler::MoveHandler::ResetDebounce() {
    stableCount_ = 0;
    stableCandidate_ = 0;
}

void TwoPointsStateHandler::MoveHandler::StartDebounce() {
    ResetDebounce();
    // Starts the window that WithinStableTime measures; every handler calls this on Enter.
    startTime_ = state_.clock_.NowMs();
}

bool TwoPointsStateHandler::MoveHandler::WithinStableTime() const {
    const std::uint64_t now = state_.clock_.NowMs();
    const std::int32_t window = state_.thresholds_.Time(TimeThreshold::MoveStableTime);
    // True while fewer than MoveStableTime ms have passed since StartDebounce; a negative setting
    // gives an empty window, and a clock reading earlier than the start counts as outside.
    return now >= startTime_ && now - startTime_ < static_cast<std::uint64_t>(std::max(0, window));
}

bool TwoPointsStateHandler::MoveHandler::CountCandidate(int candidate, int needed) {
    // A new candidate restarts the count without being accepted; with needed 2, the third
    // consecutive call for one candidate returns true.
    if (candidate != stableCandidate_) {
        stableCandidate_ = candidate;
        stableCount_ = 0;
        return false;
    }
    ++stableCount_;
    return stableCount_ >= needed;
}

bool TwoPointsStateHandler::MoveHandler::IsStable(int candidate) {
    // Inside the start window any candidate is accepted at once; afterwards the count decides.
    return WithinStableTime() || CountCandidate(candidate, 2);
}

// --- wait ------------------------------------------------------------------

class TwoPointsStateHandler::WaitMoveHandler final : public MoveHandler {
public:
    using MoveHandler::MoveHandler;

    void Enter(int mode) override {
        TwoPointTracker& tracker = state_.tracker_;
        // Fresh: a second finger just went down and the tracker was just initialised, so LastMoved
        // is that second finger and Backs are the two down points.
        if (mode == kModeFresh) {
            secondPoint_ = tracker.LastMoved();
            std::tie(start1_, start2_) = tracker.Backs();
            // CheckSecondDown receives a copy, so start2_ keeps the down position even if the call
            // changes its argument.
            ForwardedPoint copy = start2_;
            const GestureThresholds& th = state_.thresholds_;
            // When CheckSecondDown accepts this down against the double-click distance and
            // interval, a click-terminate event goes out; otherwise cutNow is set before the
            // second-down event.
            if (clicker_.CheckSecondDown(th.Scaled(ScaledThreshold::DbclickDis),
                                         th.Time(TimeThreshold::DbclickInterval), copy, state_.clock_.NowMs())) {
                state_.emitter_.Emit(kGestureClickTerminate);
            } else {
                state_.emitter_.cutNow = true;
            }
            // Coordinates go second finger first, then the first.
            state_.emitter_.Emit(kGestureSecondDown, {start2_.x, start2_.y, start1_.x, start1_.y});
            secondDown_ = true;
        } else {
            // Switch or fall back: the trails restart from the current newest points, so
            // dominance, directions and DetermineMove all measure from here.
            const auto [newest1, newest2] = tracker.Backs();
            tracker.TrackerInit(newest1, newest2);
            std::tie(start1_, start2_) = tracker.Backs();
        }
        StartDebounce();
    }

    void Leave(int mode) override {
        if (secondDown_) {
            const auto [newest1, newest2] = state_.tracker_.Backs();
            // The second finger may sit in either tracker slot; matching its id against firstId
            // picks its newest point.
            const bool secondIsFirst = secondPoint_.id == state_.tracker_.firstId;
            ForwardedPoint s = secondIsFirst ? newest1 : newest2;
            const ForwardedPoint o = secondIsFirst ? newest2 : newest1;
            GestureEventEmitter& emitter = state_.emitter_;
            // An up is classified as click or double click only on fall back with the second
            // finger lifting; OnUp sets liftingId_ only for the span of its state change.
            if (mode == kModeFallBack && state_.liftingId_ == secondPoint_.id) {
                emitter.keepNext = true;
                const GestureThresholds& th = state_.thresholds_;
                const int result = clicker_.ClassifyUp(th.Scaled(ScaledThreshold::ClickDis), s,
                                                       th.Time(TimeThreshold::ClickInterval), state_.clock_.NowMs());
                emitter.EmitSecondUp(s.x, s.y, o.x, o.y);
                // Result 1 adds a click and 2 a double click; any other value adds nothing beyond
                // the up event.
                if (result == 1) {
                    emitter.Emit(kGestureSecondClick, {s.x, s.y, o.x, o.y});
                } else if (result == 2) {
                    emitter.Emit(kCodeSecondDbClick, {s.x, s.y, o.x, o.y});
                }
            } else {
                emitter.Emit(kGestureSecondUp, {s.x, s.y, o.x, o.y});
            }
        }
        // Cleared on every Leave, so a later Enter in another mode does not report an up for an
        // earlier down.
        secondDown_ = false;
        secondPoint_ = ForwardedPoint{};
        start1_ = ForwardedPoint{};
        start2_ = ForwardedPoint{};
        clicker_.down_point = ForwardedPoint{};
        ResetDebounce();
    }

    void OnOneFingerMove() override {
        const std::size_t count = state_.tracker_.PointCount();
        const bool moving = state_.FingersMoving();
        // PivotAngle needs at least one recorded move beyond the two init points.
        const double angle = count > 2 ? state_.tracker_.PivotAngle() : 0.0;
        // Moving with the pivot angle within 15 degrees of 90, that is 75 to 105: the mover
        // circles the other finger.
        if (moving && count > 2 && std::fabs(angle - kAngle90) < kAngle15) {
            if (IsStable(kRotateMove)) {
                state_.SelectMoveHandler(kRotateMove, kModeSwitch);
            }
        } else if (moving && (count <= 2 || angle < kAngle15)) {
            if (IsStable(kSplitMove)) {
                state_.SelectMoveHandler(kSplitMove, kModeSwitch);
            }
        } else {
            // Not moving, or an angle between the bands: no candidate builds, but enough travel
            // since Enter decides at once, rotate for an angle of 15 degrees or more with points
            // to judge, split otherwise; an angle of 45 degrees past the offset gives rotate.
            ResetDebounce();
            if (DetermineMove()) {
                state_.SelectMoveHandler(count > 2 && angle >= kAngle15 ? kRotateMove : kSplitMove, kModeSwitch);
            }
        }
    }

    void OnBothMove() override {
        const TwoPointTracker& tracker = state_.tracker_;
        const bool moving = state_.FingersMoving();
        // DetermineMove is consulted only while the trails are still short; once they move, the
        // debounce decides.
        const bool determined = !moving && DetermineMove();
        if (!moving && !determined) {
            ResetDebounce();
            return;
        }
        const auto [newest1, newest2] = tracker.Backs();
        const float span = PointSpan(newest1, newest2);
        // Fingers far apart, or moving against each other within 10 degrees, lead to a split;
        // otherwise a close pair moving alike leads to a drag.
        if (span > state_.NearParallelDis() || tracker.IsOpposite(kAngle10)) {
            if (determined || (moving && IsStable(kSplitMove))) {
                state_.SelectMoveHandler(kSplitMove, kModeSwitch);
            }
        } else if (determined || (tracker.IsParallel(kAngle10) && moving && IsStable(kDragMove))) {
            state_.SelectMoveHandler(kDragMove, kModeSwitch);
        }
    }

    // No time window: only the count decides.
    bool IsStable(int candidate) override { return CountCandidate(candidate, 2); }

    bool SecondDown() const { return secondDown_; }
    std::int16_t SecondId() const { return secondPoint_.id; }

private:
    // The fingers together travelled far enough from where they were at Enter.
    bool DetermineMove() const {
        const auto [newest1, newest2] = state_.tracker_.Backs();
        // Sum of both fingers' straight travel: 30 and 50 units give 80, which must exceed
        // DetermineMoveOffset.
        const float travel = PointSpan(newest1, start1_) + PointSpan(newest2, start2_);
        return travel > static_cast<float>(state_.Scaled(ScaledThreshold::DetermineMoveOffset));
    }

    // Set only by a fresh Enter and cleared by Leave; only while set does Leave report the second
    // finger's up.
    bool secondDown_ = false;
    // The finger that went down second; OnUp compares the lifting id against it.
    ForwardedPoint secondPoint_;
    ForwardedPoint start1_;
    ForwardedPoint start2_;
    // Holds the down point that click and double-click matching use; Leave clears it.
    PointClicker clicker_;
};

// --- rotate ----------------------------------------------------------------

class TwoPointsStateHandler::RotateMoveHandler final : public MoveHandler {
public:
    using MoveHandler::MoveHandler;

    void Enter(int) override {
        StartDebounce();
        // Without a dominant finger the first slot is the pivot and the second the mover;
        // DominantPair overwrites both only when one finger clearly moved farther.
        std::tie(pivot_, moving_) = state_.tracker_.Backs();
        state_.tracker_.DominantPair(TwoPointTracker::kDominanceRatio, pivot_, moving_);
        state_.emitter_.Emit(kCodeRotateStart, {pivot_.x, pivot_.y, moving_.x, moving_.y});
    }

    void Leave(int) override {
        state_.emitter_.Emit(kCodeRotateEnd, {pivot_.x, pivot_.y, moving_.x, moving_.y});
        pivot_ = ForwardedPoint{};
        moving_ = ForwardedPoint{};
        lastSign_ = 0;
        accumulatedAngle_ = 0.0;
        flipCount_ = 0;
        ResetDebounce();
    }

    void OnOneFingerMove() override {
        const TwoPointTracker& tracker = state_.tracker_;
        ForwardedPoint pivot;
        // Becomes the dominant finger's newest point; with no dominant finger it stays the last
        // point rotated to.
        ForwardedPoint next = moving_;
        tracker.DominantPair(TwoPointTracker::kDominanceRatio, pivot, next);
        // Checked before rotating: a pivot that wandered out of range ends the rotation through
        // waiting.
        if (PivotLeft()) {
            state_.SelectMoveHandler(kWaitMove, kModeSwitch);
            return;
        }
        // Rotation goes on while the total travel is still small or the mover's path stays off a
        // straight line to the pivot; a straight radial move needs a stable split count and then
        // returns to waiting, which decides again from fresh trails.
        if (!state_.FingersMoving() || (tracker.PointCount() > 2 && tracker.PivotAngle() >= kAngle15)) {
            RotateStep(next);
        } else if (IsStable(kSplitMove)) {
            state_.SelectMoveHandler(kWaitMove, kModeSwitch);
        }
    }

    void OnBothMove() override {
        if (PivotLeft()) {
            state_.SelectMoveHandler(kWaitMove, kModeSwitch);
            return;
        }
        const TwoPointTracker& tracker = state_.tracker_;
        if (!state_.FingersMoving()) {
            return;
        }
        const auto [newest1, newest2] = tracker.Backs();
        const bool close = PointSpan(newest1, newest2) < state_.NearParallelDis();
        // IsStable changes the count, so evaluation order matters: the drag candidate is counted
        // only for a close parallel pair, and an opposite pair reached after a failed drag count
        // switches the candidate to split.
        if ((close && tracker.IsParallel(kAngle10) && IsStable(kDragMove)) ||
            (tracker.IsOpposite(kAngle10) && IsStable(kSplitMove))) {
            state_.SelectMoveHandler(kWaitMove, kModeSwitch);
        }
    }

private:
    // The pivot finger itself travelled out of its anchor square.
    bool PivotLeft() const {
        // Only a move of the pivot finger itself counts, measured from pivot_, which is fixed at
        // Enter.
        const ForwardedPoint last = state_.tracker_.LastMoved();
        return last.id == pivot_.id && FartherThan(last, pivot_, state_.Scaled(ScaledThreshold::RotateAnchorRect));
    }

    void RotateStep(const ForwardedPoint& next) {
        ResetDebounce();
        // Angle at the pivot between the mover's previous and new point: the arc this step sweeps.
        const float angle = TwoPointTracker::AngleAt(next, moving_, pivot_);
        // Steps of 90 degrees or more are dropped, and moving_ stays where it was.
        if (!(angle < kAngle90)) {
            return;
        }
        // The z part of (pivot - next) x (moving_ - next) gives the turn direction; zero counts as
        // -1.
        const std::int64_t cross =
            (static_cast<std::int64_t>(pivot_.y) - next.y) * (static_cast<std::int64_t>(moving_.x) - next.x) -
            (static_cast<std::int64_t>(moving_.y) - next.y) * (static_cast<std::int64_t>(pivot_.x) - next.x);
        const int sign = cross > 0 ? 1 : -1;
        moving_ = next;
        StepFlips(sign, lastSign_, flipCount_);
        // Angles keep adding up while a reversal is pending, so the total emitted after it covers
        // the whole reversal.
        accumulatedAngle_ += sign * static_cast<double>(angle);
        // With a threshold of 0.05, steps of +0.02 emit after the third at 0.06, and the total
        // starts again from 0.
        if (flipCount_ == 0 &&
            std::fabs(accumulatedAngle_) > state_.thresholds_.Plain(PlainThreshold::DeltaAngleThreshold)) {
            lastSign_ = sign;
            state_.emitter_.EmitRotate(accumulatedAngle_, pivot_.x, pivot_.y, moving_.x, moving_.y);
            accumulatedAngle_ = 0.0;
        }
    }

    ForwardedPoint pivot_;
    ForwardedPoint moving_;
    int lastSign_ = 0;
    double accumulatedAngle_ = 0.0;
    int flipCount_ = 0;
};

// --- split -----------------------------------------------------------------

class TwoPointsStateHandler::SplitMoveHandler final : public MoveHandler {
public:
    using MoveHandler::MoveHandler;

    void Enter(int) override {
        StartDebounce();
        std::tie(point1_, point2_) = state_.tracker_.Backs();
        state_.emitter_.Emit(kCodeSplitStart, {point1_.x, point1_.y, point2_.x, point2_.y});
        // Distance at Enter, the base of every ratio this split emits; it is not updated while the
        // split goes on.
        startDistance_ = state_.tracker_.distance;
    }

    void Leave(int) override {
        state_.emitter_.Emit(kCodeSplitEnd, {point1_.x, point1_.y, point2_.x, point2_.y});
        point1_ = ForwardedPoint{};
        point2_ = ForwardedPoint{};
        startDistance_ = 0.0;
        accumulatedChange_ = 0.0;
        lastSign_ = 0;
        flipCount_ = 0;
        ResetDebounce();
    }

    void OnOneFingerMove() override {
        const TwoPointTracker& tracker = state_.tracker_;
        std::tie(point1_, point2_) = tracker.Backs();
        // Far-apart fingers where one circles the other look like rotation: after a stable count
        // the handler goes back to waiting, and no split step is taken meanwhile.
        if (PointSpan(point1_, point2_) >= state_.NearParallelDis() &&
            tracker.PointCount() > 2 && std::fabs(tracker.PivotAngle() - kAngle90) < kAngle15) {
            if (IsStable(kWaitMove)) {
                state_.SelectMoveHandler(kWaitMove, kModeSwitch);
            }
            return;
        }
        SplitStep();
    }

    void OnBothMove() override {
        const TwoPointTracker& tracker = state_.tracker_;
        std::tie(point1_, point2_) = tracker.Backs();
        // Close fingers moving alike look like a drag and go back to waiting the same way.
        if (PointSpan(point1_, point2_) < state_.NearParallelDis() &&
            tracker.IsParallel(kAngle10)) {
            if (IsStable(kWaitMove)) {
                state_.SelectMoveHandler(kWaitMove, kModeSwitch);
            }
            return;
        }
        SplitStep();
    }

private:
    void SplitStep() {
        // Change of the span from the move just recorded; OnMove calls handlers only after AddMove
        // has recorded a point.
        const double change = state_.tracker_.distanceChange;
        // No change counts as shrinking.
        const int sign = change > 0 ? 1 : -1;
        ResetDebounce();
        StepFlips(sign, lastSign_, flipCount_);
        accumulatedChange_ += change;
        const auto threshold = static_cast<double>(state_.Scaled(ScaledThreshold::SplitDeltaDisThreshold));
        // Start distance 1000, threshold 50, changes of +20: the third step reaches 60 and emits
        // 60 with ratio 0.06, then the total restarts at 0.
        if (flipCount_ == 0 && std::fabs(accumulatedChange_) > threshold) {
            lastSign_ = sign;
            // Two fingers that started on one spot give no ratio.
            const double ratio = startDistance_ != 0.0 ? accumulatedChange_ / startDistance_ : 0.0;
            state_.emitter_.EmitSplit(accumulatedChange_, ratio, point1_.x, point1_.y, point2_.x, point2_.y);
            accumulatedChange_ = 0.0;
        }
    }

    ForwardedPoint point1_;
    ForwardedPoint point2_;
    double startDistance_ = 0.0;
    double accumulatedChange_ = 0.0;
    int lastSign_ = 0;
    int flipCount_ = 0;
};

// --- near-parallel drag ----------------------------------------------------

class TwoPointsStateHandler::NPD_MoveHandler final : public MoveHandler {
public:
    using MoveHandler::MoveHandler;

    void Enter(int) override {
        StartDebounce();
        const auto [newest1, newest2] = state_.tracker_.Backs();
        // The drag is reported at the midpoint of the two fingers.
        const ForwardedPoint q = Midpoint(newest1, newest2);
        dragDown_ = true;
        const GestureThresholds& th = state_.thresholds_;
        GestureEventEmitter& emitter = state_.emitter_;
        ForwardedPoint copy = q;
        // Click timing for the drag uses the configured double-click interval scaled by 1.2.
        if (clicker_.CheckSecondDown(th.Scaled(ScaledThreshold::DbclickDis),
                                     DragInterval(th.Time(TimeThreshold::DbclickInterval)), copy,
                                     state_.clock_.NowMs())) {
            emitter.Emit(kGestureClickTerminate);
        } else {
            emitter.cutNow = true;
        }
        // The same six values as the down event, sent with the corner chosen from the midpoint.
        const std::array<std::int32_t, 6> values{q.x, q.y, newest1.x, newest1.y, newest2.x, newest2.y};
        emitter.Emit(kGestureNearParallelDown, {q.x, q.y, newest1.x, newest1.y, newest2.x, newest2.y});
        const auto cornerWidth = static_cast<std::int32_t>(th.Scaled(ScaledThreshold::CornerWidth));
        emitter.EmitNearParallelCornerDown(CornerOfPoint(cornerWidth, q.x, q.y), values);
        // center_ is the last reported drag position; directionAnchor_ is where the next direction
        // step is measured from.
        center_ = q;
        directionAnchor_ = q;
    }

    void Leave(int mode) override {
        if (dragDown_) {
            const auto [newest1, newest2] = state_.tracker_.Backs();
            ForwardedPoint q = Midpoint(newest1, newest2);
            const GestureThresholds& th = state_.thresholds_;
            // A lift within ActiveMoveTolerance of the last reported position reports that
            // position, so jitter at lift does not shift the up point.
            if (PairWithinSquared(q, center_, th.ActiveMoveTolerance())) {
                q = center_;
            }
            GestureEventEmitter& emitter = state_.emitter_;
            // Unlike waiting, any fall back classifies the up, whichever finger lifted.
            if (mode == kModeFallBack) {
                emitter.keepNext = true;
                const int result =
                    clicker_.ClassifyUp(th.Scaled(ScaledThreshold::ClickDis), q,
                                        DragInterval(th.Time(TimeThreshold::ClickInterval)), state_.clock_.NowMs());
                const std::array<std::int32_t, 6> values{q.x, q.y, newest1.x, newest1.y, newest2.x, newest2.y};
                emitter.EmitNearParallelUp(values);
                if (result == 1) {
                    emitter.Emit(kGestureNearParallelClick, {q.x, q.y, newest1.x, newest1.y, newest2.x, newest2.y});
                } else if (result == 2) {
                    emitter.Emit(kCodeNearParallelDbClick, {q.x, q.y, newest1.x, newest1.y, newest2.x, newest2.y});
                }
            } else {
                emitter.Emit(kGestureNearParallelUp, {q.x, q.y, newest1.x, newest1.y, newest2.x, newest2.y});
            }
        }
        // Cleared on every Leave, so an up is reported at most once per Enter.
        dragDown_ = false;
        center_ = ForwardedPoint{};
        directionAnchor_ = ForwardedPoint{};
        clicker_.down_point = ForwardedPoint{};
        ResetDebounce();
    }

    void OnOneFingerMove() override {
        const TwoPointTracker& tracker = state_.tracker_;
        const bool moving = state_.FingersMoving();
        const bool sampled = tracker.PointCount() > 2;
        const double angle = sampled ? tracker.PivotAngle() : 0.0;
        // Moving without a turning path, either too few points or an angle under 15 degrees, is a
        // split candidate; moving with the angle within 15 degrees of 90 is a rotate candidate;
        // until either is stable the move still counts as drag.
        if (moving && !(sampled && angle >= kAngle15)) {
            if (IsStable(kSplitMove)) {
                state_.SelectMoveHandler(kSplitMove, kModeSwitch);
                return;
            }
        } else if (moving && sampled && std::fabs(angle - kAngle90) < kAngle15) {
            if (IsStable(kRotateMove)) {
                state_.SelectMoveHandler(kRotateMove, kModeSwitch);
                return;
            }
        }
        DragStep();
    }

    void OnBothMove() override {
        const bool moving = state_.FingersMoving();
        // Fingers moving against each other within 10 degrees become a split once stable; any
        // other move drags.
        if (moving && state_.tracker_.IsOpposite(kAngle10) && IsStable(kSplitMove)) {
            state_.SelectMoveHandler(kSplitMove, kModeSwitch);
            return;
        }
        DragStep();
    }

    // The time window only guards a drag not yet down; a drag that is down
    // needs five agreeing calls.
    bool IsStable(int candidate) override {
        if (!dragDown_ && WithinStableTime()) {
            return true;
        }
        return CountCandidate(candidate, dragDown_ ? 4 : 2);
    }

private:
    void DragStep() {
        const TwoPointTracker& tracker = state_.tracker_;
        // Judged against the wider 20-degree limit, and true while either trail lacks a direction;
        // a pair that is not parallel emits nothing.
        if (!tracker.IsParallel(kAngle20)) {
            return;
        }
        const auto [newest1, newest2] = tracker.Backs();
        // Fingers spread to the near-parallel distance leave the drag at once, without debounce.
        if (PointSpan(newest1, newest2) >= state_.NearParallelDis()) {
            state_.SelectMoveHandler(kSplitMove, kModeSwitch);
            return;
        }
        const ForwardedPoint q = Midpoint(newest1, newest2);
        const GestureThresholds& th = state_.thresholds_;
        // A midpoint within ActiveMoveTolerance of the last report emits nothing and leaves
        // center_ unchanged, so slow drift adds up until it passes the tolerance.
        if (PairWithinSquared(q, center_, th.ActiveMoveTolerance()) || SamePosition(q, center_)) {
            return;
        }
        GestureEventEmitter& emitter = state_.emitter_;
        emitter.Emit(kCodeNearParallelMove, {q.x, q.y, newest1.x, newest1.y, newest2.x, newest2.y});
        center_ = q;
        const Point32 here{q.x, q.y};
        const Point32 anchor{directionAnchor_.x, directionAnchor_.y};
        // A direction event follows once the midpoint is more than MoveDirDis from the anchor:
        // anchor (1000, 1000), midpoint (1300, 1100), MoveDirDis 200 gives distance 316, sends dx
        // 300 and dy 100, and makes (1300, 1100) the anchor.
        if (PointDistance(here, anchor) > static_cast<float>(th.Scaled(ScaledThreshold::MoveDirDis))) {
            const auto dx = static_cast<std::int32_t>(std::llabs(static_cast<std::int64_t>(q.x) - anchor.x));
            const auto dy = static_cast<std::int32_t>(std::llabs(static_cast<std::int64_t>(q.y) - anchor.y));
            emitter.EmitNearParallelMove(DominantDirection(here, anchor),
                                         {q.x, q.y, newest1.x, newest1.y, newest2.x, newest2.y, dx, dy});
            directionAnchor_ = q;
        }
    }

    bool dragDown_ = false;
    ForwardedPoint center_;
    ForwardedPoint directionAnchor_;
    PointClicker clicker_;
};

// --- the state -------------------------------------------------------------

TwoPointsStateHandler::TwoPointsStateHandler(GestureEventEmitter& emitter, const GestureThresholds& thresholds,
                                             platform::Clock& clock)
    : emitter_(emitter), thresholds_(thresholds), clock_(clock) {
    // Indexed by the move handler constants; each handler holds this state for the shared tracker,
    // emitter, thresholds and clock.
    handlers_[kWaitMove] = std::make_unique<WaitMoveHandler>(*this);
    handlers_[kRotateMove] = std::make_unique<RotateMoveHandler>(*this);
    handlers_[kSplitMove] = std::make_unique<SplitMoveHandler>(*this);
    handlers_[kDragMove] = std::make_unique<NPD_MoveHandler>(*this);
    moveHandler_ = handlers_[kWaitMove].get();
}

TwoPointsStateHandler::~TwoPointsStateHandler() = default;

int TwoPointsStateHandler::CurrentMoveHandler() const {
    // Linear search for the current handler's index; 0 when it matches none.
    for (int i = kWaitMove; i <= kDragMove; ++i) {
        if (handlers_[static_cast<std::size_t>(i)].get() == moveHandler_) {
            return i;
        }
    }
    return 0;
}

void TwoPointsStateHandler::SelectMoveHandler(int index, int mode) {
    // Old Leave before new Enter, so its end events precede the new start events; selecting the
    // current handler leaves and enters it again.
    moveHandler_->Leave(mode);
    moveHandler_ = handlers_[static_cast<std::size_t>(index)].get();
    moveHandler_->Enter(mode);
}

bool TwoPointsStateHandler::FingersMoving() const {
    const float sum = TwoPointTracker::TrailLength(tracker_.trail1) + TwoPointTracker::TrailLength(tracker_.trail2);
    // Sum of the two straight trail spans, inclusive at the threshold.
    return sum >= static_cast<float>(Scaled(ScaledThreshold::MoveTrackMaxImmoveDis));
}

float TwoPointsStateHandler::NearParallelDis() const {
    return static_cast<float>(Scaled(ScaledThreshold::NearParallelDis));
}

int TwoPointsStateHandler::Enter(TouchContext& context, TouchManager&, bool fresh) {
    if (fresh) {
        // The new finger is not listed yet; the one that is, came first.
        if (context.points.empty()) {
            // No listed finger: nothing is tracked and no handler is entered.
            return 0;
        }
        const ForwardedPoint first = context.points.begin()->second;
        const ForwardedPoint second = context.Current();
        // Second is the newest record, so the wait handler's fresh Enter takes the new finger from
        // LastMoved.
        tracker_.TrackerInit(first, second);
        const std::uint64_t firstDown = context.downTimes[first.id];
        const std::uint64_t secondDown = context.downTimes[second.id];
        // Absolute gap between the two down times, computed without unsigned wrap-around.
        const std::uint64_t apart = firstDown > secondDown ? firstDown - secondDown : secondDown - firstDown;
        const bool near = PointSpan(first, second) < static_cast<float>(Scaled(ScaledThreshold::NearDownDis));
        const auto wait = static_cast<std::uint64_t>(std::max(0, thresholds_.Time(TimeThreshold::WaitNextPointTime)));
        // Two fingers landing close together within WaitNextPointTime go straight to drag: downs
        // at 1000 and 1040 ms with a 100 ms wait are 40 apart, and if also nearer than NearDownDis
        // the drag is chosen.
        SelectMoveHandler(near && apart < wait ? kDragMove : kWaitMove, kModeFresh);
        return 0;
    }
    // One of three fingers lifted: it is still listed.
    ForwardedPoint a;
    ForwardedPoint b;
    // With two listed, both are taken in map order.
    if (context.points.size() == 2) {
        a = context.points.begin()->second;
        b = context.points.rbegin()->second;
    } else {
        // With three listed, the lifting finger context.id is skipped; a takes the first remaining
        // and b the last.
        bool haveA = false;
        for (const auto& [id, point] : context.points) {
            if (id == context.id) {
                continue;
            }
            if (!haveA) {
                a = point;
                haveA = true;
            }
            b = point;
        }
        // Ordered by down time so the first tracker slot holds the finger that went down earlier.
        if (context.downTimes[a.id] > context.downTimes[b.id]) {
            std::swap(a, b);
        }
    }
    tracker_.TrackerInit(a, b);
    // The old handler is left after TrackerInit, so its up events read the two remaining fingers;
    // waiting is then entered in fall-back mode, which restarts the trails and reports no second
    // down.
    moveHandler_->Leave(kModeFallBack);
    moveHandler_ = handlers_[kWaitMove].get();
    moveHandler_->Enter(kModeFallBack);
    return 0;
}

int TwoPointsStateHandler::OnMove(TouchContext& context, TouchManager&) {
    // Moves within MoveTrackDis of the finger's last recorded point, and moves of unknown fingers,
    // change nothing.
    if (!tracker_.AddMove(context.Current(), Scaled(ScaledThreshold::MoveTrackDis))) {
        return 0;
    }
    // Dominance above 0.6 in either direction takes the one-finger path.
    if (std::fabs(static_cast<double>(tracker_.Dominance())) > TwoPointTracker::kDominanceRatio) {
        moveHandler_->OnOneFingerMove();
    } else {
        moveHandler_->OnBothMove();
    }
    return 0;
}

int TwoPointsStateHandler::OnDown(TouchContext&, TouchManager& manager) {
    // A third finger hands over to the multi-point state, flagged fresh.
    manager.ChangeState({kMultiPointsState, true});
    return 0;
}

int TwoPointsStateHandler::OnUp(TouchContext& context, TouchManager& manager) {
    // Threshold 0 records the lift position unless it equals the last one, so up events use it.
    tracker_.AddMove(context.Current(), 0);
    int next = kOnePointState;
    const auto* wait = static_cast<const WaitMoveHandler*>(handlers_[kWaitMove].get());
    // Only a waiting handler that reported a second down, with the other finger lifting, continues
    // in the one-second-point state.
    if (moveHandler_ == wait && wait->SecondDown() && context.id != wait->SecondId()) {
        // The first finger lifted; the second stays on its own.
        next = kOneSecondPointState;
    }
    // Set only around ChangeState, so a handler Leave reached during it can compare the lifting
    // finger; -1 otherwise.
    liftingId_ = context.id;
    manager.ChangeState({next, false});
    liftingId_ = -1;
    return 0;
}

int TwoPointsStateHandler::Leave(TouchContext&, bool fresh) {
    // fresh maps to kModeFresh, anything else to fall back, the mode in which click classification
    // happens.
    moveHandler_->Leave(fresh ? kModeFresh : kModeFallBack);
    // Backs are read before Clear empties the trails.
    const auto [newest1, newest2] = tracker_.Backs();
    emitter_.Emit(kGestureTwoPointsEnd, {newest1.x, newest1.y, newest2.x, newest2.y});
    // Waiting is set without its Enter; the next Enter of this state enters a handler.
    moveHandler_ = handlers_[kWaitMove].get();
    tracker_.Clear();
    return 0;
}

}  // namespace KX_MT_Service
