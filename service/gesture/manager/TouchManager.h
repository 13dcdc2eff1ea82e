#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "commonlib/log/InputComplaints.h"
#include "platform/clock/Clock.h"
#include "service/gesture/config/GestureThresholds.h"
#include "service/gesture/manager/GestureEventEmitter.h"
#include "service/gesture/manager/StateHandler.h"
#include "service/gesture/manager/TouchContext.h"

namespace KX_MT_Service {

// (id, kind, x, y, w, h) of every point the manager handles; the answer says
// whether the point also goes on to the digitizer.
using TouchHook = std::function<bool(std::int16_t id, int kind, std::int32_t x, std::int32_t y, std::int32_t w,
                                     std::int32_t h)>;

// Entry of the gesture layer: keeps the fingers that are down, follows the
// primary finger, asks the touch hook and drives the state machine. Calls from
// several point threads are serialised inside.
class TouchManager final : public StateManager {
public:
    TouchManager(GestureEventEmitter& emitter, GestureThresholds& thresholds, platform::Clock& clock);
    ~TouchManager() override;
    TouchManager(const TouchManager&) = delete;
    TouchManager& operator=(const TouchManager&) = delete;

    // The hook's answer for this point (for kind 3 the previous answer).
    bool HandleTouch(int kind, std::int16_t id, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);
    void ChangeState(StateChange change) override;

    // An empty hook restores the default, which answers true.
    void SetTouchHook(TouchHook hook);
    // Installs the gesture sink; the first time also makes the wait state current.
    void Enable(GestureSink sink);
    // Lifts every finger still down, as if its up had arrived at its last
    // position: for a source that closed or was reset without sending the ups.
    void ReleaseAllFingers();

    GestureEventEmitter& Emitter() { return emitter_; }
    GestureThresholds& Thresholds() { return thresholds_; }
    platform::Clock& Clock() { return clock_; }
    const TouchContext& Context() const { return context_; }
    std::int16_t PrimaryId() const { return primaryId_; }
    // Index of the current state; -1 until enabled.
    int CurrentStateIndex() const;

private:
    bool HandleTouchLocked(int kind, std::int16_t id, std::int32_t x, std::int32_t y, std::int32_t w,
                           std::int32_t h);
    void HandleDown(const ForwardedPoint& point);
    void HandleMove(const ForwardedPoint& point);
    void HandleUp(const ForwardedPoint& point);
    bool WithinSquared(const ForwardedPoint& a, const ForwardedPoint& b, std::int64_t distance) const;

    GestureEventEmitter& emitter_;
    GestureThresholds& thresholds_;
    platform::Clock& clock_;
    // A source that sends moves without downs does so every frame: once a second.
    InputComplaints complaints_{clock_, InputComplaints::kPeriodMs};

    std::mutex feedLock_;
    TouchContext context_;
    std::array<std::unique_ptr<StateHandler>, kStateCount> handlers_;
    StateHandler idle_;
    StateHandler* current_ = &idle_;
    bool enabled_ = false;
    TouchHook touchHook_;
    std::int16_t primaryId_ = -1;
    bool lastTouchResult_ = false;
};

}  // namespace KX_MT_Service
