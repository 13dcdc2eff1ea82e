/*
 * Turns a single finger's events into gestures: on entry it picks one of three move classifiers
 * from a fixed table and forwards each move to the active one. The classifier then calls back into
 * FirstDown, NormalMove or Lift. NormalMove emits a direction code once per MoveDirDis step and
 * snaps points near a corner of the square onto that corner. Leave stops the classifier, emits the
 * pending up and clears the per-touch points.
 */
#include "service/gesture/states/OnePointStateHandler.h"

#include <cstdlib>

#include "commonlib/log/ErrorLog.h"
#include "service/gesture/geometry/FloatMath.h"
#include "service/gesture/manager/TouchManager.h"

namespace KX_MT_Service {

namespace {

constexpr std::int32_t kOnePointSide = 32768;

float Distance(std::int64_t dx, std::int64_t dy) {
    return SquareRootFloat(SquareFloat(static_cast<float>(dx)) + SquareFloat(static_cast<float>(dy)));
}

}  // namespace

OnePointStateHandler::OnePointStateHandler(GestureEventEmitter& emitter, const GestureThresholds& thresholds,
                                           platform::Clock& clock)
    : emitter_(emitter), thresholds_(thresholds), clock_(clock) {
    classifiers_[kWaitClassifier] = std::make_unique<WaitOpsMoveHandler>(thresholds_, clock_);
    classifiers_[kNormalClassifier] = std::make_unique<NormalOpsMoveHandler>();
    classifiers_[kBigPointClassifier] = std::make_unique<BigPointOpsMoveHandler>(emitter_);
    classifier_ = classifiers_[kWaitClassifier].get();
}

// A fresh entry is a new first finger. A non-fresh one resumes a finger already down and uses the
// normal classifier without FirstDown, so no down or up is emitted for it.
int OnePointStateHandler::Enter(TouchContext& context, TouchManager&, bool fresh) {
    if (fresh) {
        // The product is taken in 64 bits so w*h cannot overflow. The test's 2000 by 2000 contact
        // (4,000,000) counts as big and goes to bigdown without any down.
        if (static_cast<std::int64_t>(context.w) * context.h > thresholds_.Scaled(ScaledThreshold::BigPointArea)) {
            SwitchClassifier(kBigPointClassifier, context, true);
        } else {
            FirstDown(context.Current());
            classifier_->Start(context, *this, true);
        }
    } else {
        SwitchClassifier(kNormalClassifier, context, false);
    }
    directionAnchor_ = context.Current();
    return 0;
}

int OnePointStateHandler::OnDown(TouchContext& context, TouchManager& manager) {
    if (!context.points.empty()) {
        manager.ChangeState({kTwoPointsState, true});
        return 0;
    }
    // The previous touch ended without its lift: close it and start again.
    emitter_.Emit(kGestureTouchEnd);
    emitter_.Emit(kGestureTouchStart);
    manager.ChangeState({kOnePointState, true});
    GetErrorLog().LogError(" no touch_end here\n");
    return 0;
}

int OnePointStateHandler::OnMove(TouchContext& context, TouchManager&) {
    int next = kWaitClassifier;
    if (classifier_->Move(context, *this, next)) {
        SwitchClassifier(next, context, false);
    }
    // Kept for a fresh Leave, which reports the up at this point.
    lastPoint_ = context.Current();
    return 0;
}

int OnePointStateHandler::OnUp(TouchContext&, TouchManager& manager) {
    manager.ChangeState({kWaitState, false});
    return 0;
}

// A fresh leave emits a plain up at lastPoint_; otherwise a pending down is classified as click or
// double click. Both paths end with downEmitted_ false.
int OnePointStateHandler::Leave(TouchContext& context, bool fresh) {
    classifier_->Stop(context, *this, fresh);
    classifier_ = classifiers_[kWaitClassifier].get();
    if (fresh) {
        Lift(lastPoint_);
    } else if (downEmitted_) {
        ClassifyLift(context.Current());
    }
    clicker_.down_point = ForwardedPoint{};
    lastPoint_ = ForwardedPoint{};
    directionAnchor_ = ForwardedPoint{};
    lastDirection_ = 0;
    return 0;
}

void OnePointStateHandler::SwitchClassifier(int index, const TouchContext& context, bool fresh) {
    classifier_->Stop(context, *this, fresh);
    classifier_ = classifiers_[static_cast<std::size_t>(index)].get();
    classifier_->Start(context, *this, fresh);
}

// The point is copied because CheckSecondDown may rewrite it: in the double-tap test, the second
// down at (10300, 10100) is reported at the first tap's (10000, 10000).
void OnePointStateHandler::FirstDown(const ForwardedPoint& point) {
    ForwardedPoint copy = point;
    if (clicker_.CheckSecondDown(thresholds_.Scaled(ScaledThreshold::DbclickDis),
                                 thresholds_.Time(TimeThreshold::DbclickInterval), copy, clock_.NowMs())) {
        emitter_.Emit(kGestureClickTerminate);
    } else {
        emitter_.cutNow = true;
    }
    lastPoint_ = copy;
    directionAnchor_ = copy;
    emitter_.Emit(kGestureDown, {copy.x, copy.y});
    const auto cornerWidth = static_cast<std::int32_t>(thresholds_.Scaled(ScaledThreshold::CornerWidth));
    emitter_.EmitCornerDown(CornerOfPoint(cornerWidth, copy.x, copy.y), copy.x, copy.y);
    downEmitted_ = true;
}

void OnePointStateHandler::NormalMove(const ForwardedPoint& point) {
    emitter_.Emit(kGestureMove, {point.x, point.y});
    const std::int64_t dx = static_cast<std::int64_t>(point.x) - directionAnchor_.x;
    const std::int64_t dy = static_cast<std::int64_t>(point.y) - directionAnchor_.y;
    const int direction = DominantDirection({point.x, point.y}, {directionAnchor_.x, directionAnchor_.y});
    // Beyond MoveDirDis the anchor advances, and the first such step only records the direction.
    // Moving right from 10000 to 11200 fixes right; then 12400 emits moveright with deltas 1200
    // and 0.
    if (Distance(dx, dy) > static_cast<float>(thresholds_.Scaled(ScaledThreshold::MoveDirDis))) {
        if (lastDirection_ != 0) {
            emitter_.EmitMoveDirection(direction, point.x, point.y, static_cast<std::int32_t>(std::llabs(dx)),
                                       static_cast<std::int32_t>(std::llabs(dy)));
            if (const auto target = MoveToVerge(direction, point)) {
                emitter_.Emit(kGestureMove, {target->x, target->y});
            }
        }
        directionAnchor_ = point;
        lastDirection_ = direction;
    } else if (direction == lastDirection_) {
        if (const auto target = MoveToVerge(direction, point)) {
            emitter_.Emit(kGestureMove, {target->x, target->y});
        }
    }
}

// Right targets (32768, 0), up (0, 0), left (0, 32768) and down (32768, 32768). The point must lie
// closer than MoveToVergeDis, as (1000, 32400) heading left does at about 1066.
std::optional<Point32> OnePointStateHandler::MoveToVerge(int direction, const ForwardedPoint& point) const {
    Point32 target;
    switch (direction) {
        case kDirectionRight: target = {kOnePointSide, 0}; break;
        case kDirectionUp: target = {0, 0}; break;
        case kDirectionLeft: target = {0, kOnePointSide}; break;
        case kDirectionDown: target = {kOnePointSide, kOnePointSide}; break;
        default: return std::nullopt;
    }
    const float distance = Distance(static_cast<std::int64_t>(point.x) - target.x,
                                    static_cast<std::int64_t>(point.y) - target.y);
    if (distance < static_cast<float>(thresholds_.Scaled(ScaledThreshold::MoveToVergeDis))) {
        return target;
    }
    return std::nullopt;
}

// Clearing downEmitted_ makes a later Leave emit nothing more, so a contact turning big loses its
// normal up.
void OnePointStateHandler::Lift(const ForwardedPoint& point) {
    if (downEmitted_) {
        emitter_.Emit(kGestureUp, {point.x, point.y});
        downEmitted_ = false;
    }
}

void OnePointStateHandler::ClassifyLift(const ForwardedPoint& point) {
    emitter_.keepNext = true;
    ForwardedPoint copy = point;
    // ClassifyUp may move copy too, so the double-tap up and dbclick carry the first tap's
    // position. A result of 1 means click and 2 means double click; anything else emits only the
    // up.
    const int result = clicker_.ClassifyUp(thresholds_.Scaled(ScaledThreshold::ClickDis),
                                           copy, thresholds_.Time(TimeThreshold::ClickInterval), clock_.NowMs());
    emitter_.Emit(kGestureUp, {copy.x, copy.y});
    if (result == 1) {
        emitter_.Emit(kGestureClick, {copy.x, copy.y});
    } else if (result == 2) {
        emitter_.Emit(kGestureDbClick, {copy.x, copy.y});
    }
    downEmitted_ = false;
}

}  // namespace KX_MT_Service
