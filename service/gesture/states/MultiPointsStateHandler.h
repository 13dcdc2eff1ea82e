#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "platform/clock/Clock.h"
#include "service/gesture/clicker/PointClicker.h"
#include "service/gesture/config/GestureThresholds.h"
#include "service/gesture/manager/GestureEventEmitter.h"
#include "service/gesture/manager/StateHandler.h"
#include "service/gesture/states/PointGroup.h"

namespace KX_MT_Service {

// Three or more fingers as one group: multidown, group moves and direction
// moves per frame, multiup with the multi clicks, and the area gestures of a
// compact group that went down together near the middle.
class MultiPointsStateHandler final : public StateHandler {
public:
    MultiPointsStateHandler(GestureEventEmitter& emitter, const GestureThresholds& thresholds,
                            platform::Clock& clock);

    int Enter(TouchContext& context, TouchManager& manager, bool fresh) override;
    int OnDown(TouchContext& context, TouchManager& manager) override;
    int OnUp(TouchContext& context, TouchManager& manager) override;
    int OnMove(TouchContext& context, TouchManager& manager) override;
    int OnFrameEnd(TouchContext& context, TouchManager& manager) override;
    int Leave(TouchContext& context, bool fresh) override;

    const PointGroup& Group() const { return group_; }
    bool NotPinch() const { return notPinch_; }

private:
    void SetUpGroup(const std::map<std::int16_t, ForwardedPoint>& points,
                    const std::map<std::int16_t, std::uint64_t>& downTimes);
    void MultiDown();
    void AreaTrendStep();
    void FrameStep(const TouchContext& context);
    void AreaDecision();
    void ResetReference();
    bool OutsideCover(const ForwardedPoint& point) const;
    bool TooWide(const GroupBox& box) const;
    // Topmost, earliest, the group position, latest.
    std::array<std::int32_t, 8> GroupValues(const ForwardedPoint& position) const;
    std::int64_t ClickInterval() const;

    GestureEventEmitter& emitter_;
    const GestureThresholds& thresholds_;
    platform::Clock& clock_;

    bool multiDown_ = false;
    std::int32_t trend_ = 0;
    std::int32_t changes_ = 0;
    std::int64_t lastArea_ = 0;
    GroupBox referenceBox_;
    std::uint64_t earliestDown_ = 0;
    bool notPinch_ = false;
    GroupBox coverRect_;
    PointGroup group_;
    bool hasMoved_ = false;
    ForwardedPoint center_;
    ForwardedPoint directionAnchor_;
    std::int32_t lastDirection_ = 0;
    std::int32_t directionCount_ = 0;
    bool areaLatched_ = false;
    std::int32_t areaState_ = 0;
    PointClicker clicker_;
    // The group's centre left the reference box: no area decision until the
    // reference is set again.
    bool areaOffCenter_ = false;
};

}  // namespace KX_MT_Service
