/*
 * Implements the three one-finger move classifiers. The wait classifier forwards moves as normal
 * but hands over to the big-point one when the contact exceeds BigPointArea within the wait window
 * after a fresh down. The normal classifier only forwards moves. The big-point classifier emits
 * bigdown, bigmove and bigup itself.
 */
#include "service/gesture/states/OpsMoveHandler.h"

namespace KX_MT_Service {

namespace {

bool IsBigContact(const TouchContext& context, const GestureThresholds& thresholds) {
    return static_cast<std::int64_t>(context.w) * context.h > thresholds.Scaled(ScaledThreshold::BigPointArea);
}

}  // namespace

void WaitOpsMoveHandler::Start(const TouchContext&, OpsMoveHandlerCallback&, bool fresh) {
    if (fresh) {
        started_ = true;
        startMs_ = clock_.NowMs();
    }
}

bool WaitOpsMoveHandler::Waiting() const {
    const std::uint64_t now = clock_.NowMs();
    const std::int32_t window = thresholds_.Time(TimeThreshold::WaitNextPointTime);
    // started_ is false until a fresh Start and after any Stop, so a non-fresh stint never counts
    // as waiting. The check now >= startMs_ keeps the unsigned difference from wrapping.
    return started_ && now >= startMs_ && static_cast<std::int64_t>(now - startMs_) < window;
}

bool WaitOpsMoveHandler::Move(const TouchContext& context, OpsMoveHandlerCallback& callback, int& next) {
    if (Waiting() && IsBigContact(context, thresholds_)) {
        // Lift runs before the switch, so any pending up is settled before bigdown is emitted.
        callback.Lift(context.Current());
        next = kBigPointClassifier;
        return true;
    }
    callback.NormalMove(context.Current());
    return false;
}

void WaitOpsMoveHandler::Stop(const TouchContext&, OpsMoveHandlerCallback&, bool) { started_ = false; }

bool NormalOpsMoveHandler::Move(const TouchContext& context, OpsMoveHandlerCallback& callback, int&) {
    callback.NormalMove(context.Current());
    return false;
}

void BigPointOpsMoveHandler::Start(const TouchContext& context, OpsMoveHandlerCallback&, bool) {
    emitter_.Emit(kGestureBigDown, {context.x, context.y, context.w, context.h});
}

bool BigPointOpsMoveHandler::Move(const TouchContext& context, OpsMoveHandlerCallback&, int&) {
    emitter_.Emit(kGestureBigMove, {context.x, context.y, context.w, context.h});
    return false;
}

void BigPointOpsMoveHandler::Stop(const TouchContext& context, OpsMoveHandlerCallback&, bool) {
    emitter_.Emit(kGestureBigUp, {context.x, context.y, context.w, context.h});
}

}  // namespace KX_MT_Service
