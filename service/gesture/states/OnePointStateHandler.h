#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "commonlib/system/GeometryMath.h"
#include "platform/clock/Clock.h"
#include "service/gesture/clicker/PointClicker.h"
#include "service/gesture/config/GestureThresholds.h"
#include "service/gesture/manager/GestureEventEmitter.h"
#include "service/gesture/manager/StateHandler.h"
#include "service/gesture/states/OpsMoveHandler.h"

namespace KX_MT_Service {

// One finger is down: down, corner down, moves, direction and verge moves, up,
// click and double click, or the big-contact codes.
class OnePointStateHandler final : public StateHandler, public OpsMoveHandlerCallback {
public:
    OnePointStateHandler(GestureEventEmitter& emitter, const GestureThresholds& thresholds, platform::Clock& clock);

    int Enter(TouchContext& context, TouchManager& manager, bool fresh) override;
    int OnDown(TouchContext& context, TouchManager& manager) override;
    int OnUp(TouchContext& context, TouchManager& manager) override;
    int OnMove(TouchContext& context, TouchManager& manager) override;
    int Leave(TouchContext& context, bool fresh) override;

    void FirstDown(const ForwardedPoint& point) override;
    void NormalMove(const ForwardedPoint& point) override;
    void Lift(const ForwardedPoint& point) override;

    // The corner of the touch square the direction heads for, when the point is
    // near it.
    std::optional<Point32> MoveToVerge(int direction, const ForwardedPoint& point) const;

private:
    void SwitchClassifier(int index, const TouchContext& context, bool fresh);
    void ClassifyLift(const ForwardedPoint& point);

    GestureEventEmitter& emitter_;
    const GestureThresholds& thresholds_;
    platform::Clock& clock_;

    bool downEmitted_ = false;
    PointClicker clicker_;
    ForwardedPoint lastPoint_;
    ForwardedPoint directionAnchor_;
    std::int32_t lastDirection_ = 0;
    std::array<std::unique_ptr<OpsMoveHandler>, kClassifierCount> classifiers_;
    OpsMoveHandler* classifier_ = nullptr;
};

}  // namespace KX_MT_Service
