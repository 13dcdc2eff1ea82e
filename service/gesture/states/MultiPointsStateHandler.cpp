/*
 * Tracks three or more fingers as one group and turns their downs, moves, frame ends and lifts
 * into group gestures. Enter builds the group from the listed fingers plus the new one and, when
 * fresh, emits the multidown. Moves update the group and count area changes. Each frame end
 * advances the group position, emits moves and direction moves, and may decide a pinch, extend or
 * restore from the area trend. OnUp emits the multiup and clicks and hands over to the two-point
 * or wait state. Leave resets the episode fields for the next group.
 */
#include "service/gesture/states/MultiPointsStateHandler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "commonlib/system/GeometryMath.h"
#include "service/gesture/manager/TouchManager.h"
#include "service/gesture/states/GroupGestureCodes.h"

namespace KX_MT_Service {

namespace {

// The central cover rectangle is placed inside a square running from 0 to kSide on both axes.
constexpr std::int32_t kSide = 32768;
// The multi click interval is the click interval times a single-precision 1.4.
constexpr double kMultiIntervalFactor = 1.399999976158142;

// Values of areaState_: a pinch or an extend leaves none, and the opposite trend restores to none.
enum AreaState : std::int32_t { kAreaNone = 0, kAreaPinched = 1, kAreaExtended = 2 };

// Squares are taken in 64 bits so coordinate differences cannot overflow 32-bit arithmetic; the
// boundary counts as within, e.g. dx 3, dy 4 against distance 5.
bool WithinSquared(const ForwardedPoint& a, const ForwardedPoint& b, std::int64_t distance) {
    const std::int64_t dx = static_cast<std::int64_t>(a.x) - b.x;
    const std::int64_t dy = static_cast<std::int64_t>(a.y) - b.y;
    return dx * dx + dy * dy <= distance * distance;
}

ClickRect ToClickRect(const GroupBox& box) { return {box.minX, box.minY, box.maxX, box.maxY}; }

// The second-down test of the point clicker with a rectangle in place of the
// radius: the last click must lie in `rect`.
bool CheckSecondDownInRect(PointClicker& clicker, const ClickRect& rect, std::int64_t interval,
                           ForwardedPoint& point, std::uint64_t now) {
    // The now >= click_time test keeps the unsigned subtraction from wrapping; with a click at 100
    // ms, now 300 ms and interval 279 the gap 200 is recent, while 279 or more is not.
    const bool recent = now >= clicker.click_time && static_cast<std::int64_t>(now - clicker.click_time) < interval;
    if (recent && IsPointInRect(rect).Matches(clicker.click_point, point)) {
        // On a second down the position snaps to the earlier click, so both clicks are reported at
        // the first click's place.
        point = clicker.click_point;
        clicker.second_pending = true;
    } else {
        clicker.second_pending = false;
    }
    // The down point and time are recorded in both branches.
    clicker.down_point = point;
    clicker.down_time = now;
    return clicker.second_pending;
}

}  // namespace

MultiPointsStateHandler::MultiPointsStateHandler(GestureEventEmitter& emitter, const GestureThresholds& thresholds,
                                                 platform::Clock& clock)
    : emitter_(emitter), thresholds_(thresholds), clock_(clock) {}

std::int64_t MultiPointsStateHandler::ClickInterval() const {
    // With a 200 ms click interval: 200 × 1.399999976 = 279.99999, truncated to 279 ms.
    return static_cast<std::int64_t>(thresholds_.Time(TimeThreshold::ClickInterval) * kMultiIntervalFactor);
}

bool MultiPointsStateHandler::OutsideCover(const ForwardedPoint& point) const {
    // Points on the border count as inside; only a point strictly beyond an edge is outside.
    return point.x < coverRect_.minX || point.x > coverRect_.maxX || point.y < coverRect_.minY ||
           point.y > coverRect_.maxY;
}

bool MultiPointsStateHandler::TooWide(const GroupBox& box) const {
    const std::int64_t limit = thresholds_.Scaled(ScaledThreshold::PinchMaxPointDistance);
    // A side equal to the limit passes; only a wider or taller box is too wide.
    return box.Width() > limit || box.Height() > limit;
}

std::array<std::int32_t, 8> MultiPointsStateHandler::GroupValues(const ForwardedPoint& position) const {
    // Positions of the ids picked by the last UpdateIds call.
    const ForwardedPoint top = group_.PositionOf(group_.topmostId);
    const ForwardedPoint earliest = group_.PositionOf(group_.earliestId);
    const ForwardedPoint latest = group_.PositionOf(group_.latestId);
    return {top.x, top.y, earliest.x, earliest.y, position.x, position.y, latest.x, latest.y};
}

void MultiPointsStateHandler::SetUpGroup(const std::map<std::int16_t, ForwardedPoint>& points,
                                         const std::map<std::int16_t, std::uint64_t>& downTimes) {
    const double ratio = thresholds_.Plain(PlainThreshold::PinchCoverCenterRatio);
    // The cover rectangle is the central square whose side is ratio × kSide: a ratio of 0.75 gives
    // border (0.25 × 32768) / 2 = 4096 and the square 4096..28672.
    const auto border = static_cast<std::int32_t>((1.0 - ratio) * kSide) / 2;
    coverRect_ = {border, border, kSide - border, kSide - border};
    areaOffCenter_ = false;
    group_.Rebuild(points);
    // Area changes and the pinch eligibility are measured from the group as it forms.
    referenceBox_ = group_.box;
    lastArea_ = referenceBox_.Area();
    notPinch_ = false;
    std::uint64_t latestDown = 0;
    bool first = true;
    for (const auto& [id, point] : points) {
        const auto time = downTimes.find(id);
        // A finger with no recorded down time counts as down at 0.
        const std::uint64_t down = time == downTimes.end() ? 0 : time->second;
        earliestDown_ = first ? down : std::min(earliestDown_, down);
        latestDown = first ? down : std::max(latestDown, down);
        first = false;
        // Any finger outside the central square rules out the area gestures for this group.
        notPinch_ = notPinch_ || OutsideCover(point);
    }
    // A negative limit is clamped to 0 before the unsigned cast, so it cannot turn into a huge
    // span.
    const auto span = static_cast<std::uint64_t>(std::max(0, thresholds_.Time(TimeThreshold::MaxPointDownInterval)));
    // Downs spread wider than the span also rule the group out, e.g. 0 and 2001 ms against 2000,
    // as does a box over the pinch width limit.
    notPinch_ = notPinch_ || latestDown - earliestDown_ > span || TooWide(group_.box);
}

int MultiPointsStateHandler::Enter(TouchContext& context, TouchManager&, bool fresh) {
    // The new finger is not listed yet.
    std::map<std::int16_t, ForwardedPoint> points = context.points;
    points[context.id] = context.Current();
    SetUpGroup(points, context.downTimes);
    // Only a fresh entry takes the ids and emits the multidown; otherwise the group is rebuilt
    // silently.
    if (fresh) {
        group_.UpdateIds(context.downTimes);
        MultiDown();
    }
    return 0;
}

void MultiPointsStateHandler::MultiDown() {
    // The group position starts at the middle of the formation box, which also anchors the first
    // direction segment.
    center_ = group_.formationBox.Center();
    directionAnchor_ = center_;
    ForwardedPoint copy = center_;
    // A down inside the group's box within the multi click interval of the last click emits
    // clickterminate; any other down sets the emitter's cutNow instead.
    if (CheckSecondDownInRect(clicker_, ToClickRect(group_.box), ClickInterval(), copy, clock_.NowMs())) {
        emitter_.Emit(kGestureClickTerminate);
    } else {
        emitter_.cutNow = true;
    }
    const std::array<std::int32_t, 8> values = GroupValues(center_);
    emitter_.Emit(kGestureMultiDown,
                  {values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7]});
    // The corner down uses CornerWidth, while the corner click in OnUp uses MultiCornerWidth.
    const auto cornerWidth = static_cast<std::int32_t>(thresholds_.Scaled(ScaledThreshold::CornerWidth));
    emitter_.EmitMultiCornerDown(CornerOfPoint(cornerWidth, center_.x, center_.y), values);
    multiDown_ = true;
}

int MultiPointsStateHandler::OnDown(TouchContext& context, TouchManager&) {
    const ForwardedPoint point = context.Current();
    // Once the group is ruled out it stays so until it is set up again; the checks only run while
    // it is still eligible.
    if (!notPinch_) {
        const auto time = context.downTimes.find(point.id);
        const std::uint64_t down = time == context.downTimes.end() ? 0 : time->second;
        const auto span =
            static_cast<std::uint64_t>(std::max(0, thresholds_.Time(TimeThreshold::MaxPointDownInterval)));
        const auto margin = static_cast<std::int32_t>(thresholds_.Scaled(ScaledThreshold::PinchRectTolerance) / 2);
        const GroupBox inner{referenceBox_.minX + margin, referenceBox_.minY + margin, referenceBox_.maxX - margin,
                             referenceBox_.maxY - margin};
        // The down >= earliestDown_ test keeps the unsigned difference from wrapping.
        const bool late = down >= earliestDown_ && down - earliestDown_ > span;
        // A late finger may still join a pinch if it lands inside the reference box shrunk by half
        // the tolerance on each side; a finger outside the central square never can.
        notPinch_ = OutsideCover(point) || (late && !inner.Contains(point.x, point.y));
    }
    group_.Add(point);
    // The enlarged box becomes the reference, so later changes are measured against it; trend and
    // change counts carry on.
    referenceBox_ = group_.box;
    notPinch_ = notPinch_ || TooWide(group_.box);
    lastArea_ = group_.box.Area();
    areaOffCenter_ = false;
    AreaTrendStep();
    return 0;
}

int MultiPointsStateHandler::OnMove(TouchContext& context, TouchManager&) {
    // FrameStep does nothing until this is set.
    hasMoved_ = true;
    // A move of an id not in the group returns false and adds nothing to the area trend.
    if (group_.Move(context.Current())) {
        AreaTrendStep();
    }
    return 0;
}

void MultiPointsStateHandler::AreaTrendStep() {
    if (!areaOffCenter_) {
        const ForwardedPoint middle = group_.box.Center();
        // The first time the box's middle leaves the reference box the counts restart, and
        // decisions stop until the reference is set again.
        if (!referenceBox_.Contains(middle.x, middle.y)) {
            areaOffCenter_ = true;
            changes_ = 0;
            trend_ = 0;
        }
    }
    const std::int64_t area = group_.box.Area();
    // Changes under the per-change minimum are dropped without moving lastArea_, so slow drift
    // adds up until one step passes it.
    if (std::llabs(area - lastArea_) < thresholds_.Scaled(ScaledThreshold::AreaMinDeltaPerChange)) {
        return;
    }
    ++changes_;
    // Each counted change moves the trend one step: four shrinks and one growth give changes 5,
    // trend −3.
    trend_ += area > lastArea_ ? 1 : -1;
    lastArea_ = area;
}

int MultiPointsStateHandler::OnFrameEnd(TouchContext& context, TouchManager&) {
    // FrameStep must run before ResetFrame, because it reads this frame's movement totals.
    FrameStep(context);
    group_.ResetFrame();
    return 0;
}

void MultiPointsStateHandler::FrameStep(const TouchContext& context) {
    // Ids are refreshed every frame, moved or not.
    group_.UpdateIds(context.downTimes);
    if (!hasMoved_) {
        return;
    }
    ForwardedPoint next = center_;
    // The step is the frame's mean movement: three fingers moving 300 each give frameDX 900 and
    // 900 / 3 = 300; integer division truncates, and an empty previous count leaves the position
    // in place.
    if (group_.previousCount > 0) {
        next.x += group_.frameDX / group_.previousCount;
        next.y += group_.frameDY / group_.previousCount;
    }
    // A move is emitted only once the step leaves the tolerance circle, and center_ advances only
    // then.
    if (!WithinSquared(next, center_, thresholds_.ActiveMoveTolerance()) &&
        (next.x != center_.x || next.y != center_.y)) {
        const std::array<std::int32_t, 8> values = GroupValues(next);
        emitter_.Emit(kCodeMultiMove,
                      {values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7]});
        center_ = next;
        const Point32 here{next.x, next.y};
        const Point32 anchor{directionAnchor_.x, directionAnchor_.y};
        const int direction = DominantDirection(here, anchor);
        // A segment ends once the position is more than MoveDirDis from the anchor; the anchor
        // then moves to the new position.
        if (PointDistance(here, anchor) > static_cast<float>(thresholds_.Scaled(ScaledThreshold::MoveDirDis))) {
            // A repeated direction raises the count; at 2 a direction move is emitted and the
            // count drops to 1, so each further segment that way emits too, while a turn restarts
            // at 0.
            if (direction == lastDirection_) {
                ++directionCount_;
                if (directionCount_ > 1) {
                    const auto dx = static_cast<std::int32_t>(std::llabs(static_cast<std::int64_t>(here.x) - anchor.x));
                    const auto dy = static_cast<std::int32_t>(std::llabs(static_cast<std::int64_t>(here.y) - anchor.y));
                    emitter_.EmitMultiMove(direction, {values[0], values[1], values[2], values[3], values[4],
                                                       values[5], values[6], values[7], dx, dy});
                    --directionCount_;
                }
            } else {
                directionCount_ = 0;
            }
            lastDirection_ = direction;
            directionAnchor_ = next;
        }
    }
    // Area decisions only happen on frames after a move.
    AreaDecision();
}

void MultiPointsStateHandler::AreaDecision() {
    const std::int64_t referenceArea = referenceBox_.Area();
    const auto count = static_cast<double>(group_.Count());
    // A reference of no area (fingers on one line) gives no ratio.
    if (changes_ == 0 || referenceArea == 0 || areaOffCenter_ || notPinch_ ||
        count < thresholds_.Plain(PlainThreshold::PinchMinPointCount) ||
        count > thresholds_.Plain(PlainThreshold::PinchMaxPointCount) ||
        changes_ < thresholds_.Plain(PlainThreshold::AreaMinTotalCount)) {
        return;
    }
    // The ratio is negative when shrinking: 4968² against 6000² gives −0.314.
    const double ratio = static_cast<double>(lastArea_ - referenceArea) / static_cast<double>(referenceArea);
    // The agreement is the share of changes in the dominant direction: trend −3 over 5 changes is
    // 0.6.
    const double agreement = std::abs(static_cast<double>(trend_)) / changes_;
    if (trend_ == 0 || agreement < thresholds_.Plain(PlainThreshold::AreaMinChangeCountRatio) ||
        std::fabs(ratio) < thresholds_.Plain(PlainThreshold::AreaMinDeltaRatio)) {
        return;
    }
    // Growth restores a pinch or extends from none, and emits nothing while already extended;
    // shrinking mirrors this. Either way the reference restarts at the current box.
    if (trend_ > 0) {
        if (areaState_ == kAreaNone) {
            emitter_.EmitReal(kCodeMultiAreaExtend, {ratio});
            areaState_ = kAreaExtended;
        } else if (areaState_ == kAreaPinched) {
            emitter_.EmitAreaRestore(ratio);
            areaState_ = kAreaNone;
        }
        areaLatched_ = false;
    } else {
        if (areaState_ == kAreaNone) {
            emitter_.EmitReal(kCodeMultiPinch, {ratio});
            areaState_ = kAreaPinched;
        } else if (areaState_ == kAreaExtended) {
            emitter_.EmitAreaRestore(ratio);
            areaState_ = kAreaNone;
        }
        // After a shrink, OnUp holds the group until the last finger lifts.
        areaLatched_ = true;
    }
    ResetReference();
}

void MultiPointsStateHandler::ResetReference() {
    // Later decisions compare against the box at the last decision.
    referenceBox_ = group_.box;
    trend_ = 0;
    changes_ = 0;
    lastArea_ = referenceBox_.Area();
    areaOffCenter_ = false;
}

int MultiPointsStateHandler::OnUp(TouchContext& context, TouchManager& manager) {
    // The lifting finger is still listed.
    int target = -1;
    // The lifting finger is counted, so after a shrink only the last finger's lift leaves, to
    // wait. Otherwise three listed (two staying) hands over to the two-point state, and other
    // lifts only remove the finger.
    if (areaLatched_) {
        if (context.points.size() <= 1) {
            target = kWaitState;
        }
    } else if (context.points.size() <= 3) {
        target = kTwoPointsState;
    }
    if (target != -1) {
        // The multiup and clicks are emitted once per multidown.
        if (multiDown_) {
            group_.UpdateIds(context.downTimes);
            ForwardedPoint position = group_.formationBox.Center();
            // A group that stayed within the move tolerance reports its last emitted position.
            if (WithinSquared(position, center_, thresholds_.ActiveMoveTolerance())) {
                position = center_;
            }
            // Set before the multiup, so that event carries keep 1.
            emitter_.keepNext = true;
            const int result =
                clicker_.ClassifyUpInRect(ToClickRect(group_.box), position, ClickInterval(), clock_.NowMs());
            const std::array<std::int32_t, 8> values = GroupValues(position);
            emitter_.EmitMultiUp(values);
            // Result 1 gives a click and its corner click, 2 a double click, anything else
            // neither.
            if (result == 1) {
                emitter_.Emit(kGestureMultiClick,
                              {values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7]});
                const auto cornerWidth =
                    static_cast<std::int32_t>(thresholds_.Scaled(ScaledThreshold::MultiCornerWidth));
                emitter_.EmitMultiCornerClick(CornerOfPoint(cornerWidth, position.x, position.y), values);
            } else if (result == 2) {
                emitter_.Emit(kCodeMultiDbClick,
                              {values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7]});
            }
            multiDown_ = false;
        }
        // The state changes before this finger leaves the group.
        manager.ChangeState({target, false});
    }
    // Every lift removes the finger from the group, whether or not the state changed.
    group_.Remove(context.id);
    return 0;
}

// Clears the episode fields; the clicker keeps its last click, so a tap in the next episode can
// still pair with it.
int MultiPointsStateHandler::Leave(TouchContext&, bool) {
    multiDown_ = false;
    hasMoved_ = false;
    areaLatched_ = false;
    areaState_ = kAreaNone;
    group_.Clear();
    center_ = ForwardedPoint{};
    directionAnchor_ = ForwardedPoint{};
    lastDirection_ = 0;
    directionCount_ = 0;
    trend_ = 0;
    changes_ = 0;
    lastArea_ = 0;
    referenceBox_ = GroupBox{};
    earliestDown_ = 0;
    notPinch_ = false;
    areaOffCenter_ = false;
    clicker_.down_point = ForwardedPoint{};
    return 0;
}

}  // namespace KX_MT_Service
