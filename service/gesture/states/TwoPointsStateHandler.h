#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/clock/Clock.h"
#include "service/gesture/clicker/PointClicker.h"
#include "service/gesture/config/GestureThresholds.h"
#include "service/gesture/manager/GestureEventEmitter.h"
#include "service/gesture/manager/StateHandler.h"
#include "service/gesture/states/TwoPointTracker.h"

namespace KX_MT_Service {

// Exactly two fingers: second taps, rotation, split and the near-parallel drag.
// A tracker keeps the fingers' recent trails; one of four move handlers reads
// them and hands over to another when its debounce agrees.
class TwoPointsStateHandler final : public StateHandler {
public:
    // Move handler slots; slot 0 stays empty.
    static constexpr int kWaitMove = 1;
    static constexpr int kRotateMove = 2;
    static constexpr int kSplitMove = 3;
    static constexpr int kDragMove = 4;

    // Modes of the move handlers' Enter and Leave.
    static constexpr int kModeFresh = 0;
    static constexpr int kModeSwitch = 1;
    static constexpr int kModeFallBack = 2;

    TwoPointsStateHandler(GestureEventEmitter& emitter, const GestureThresholds& thresholds, platform::Clock& clock);
    ~TwoPointsStateHandler() override;

    int Enter(TouchContext& context, TouchManager& manager, bool fresh) override;
    int OnDown(TouchContext& context, TouchManager& manager) override;
    int OnUp(TouchContext& context, TouchManager& manager) override;
    int OnMove(TouchContext& context, TouchManager& manager) override;
    int Leave(TouchContext& context, bool fresh) override;

    int CurrentMoveHandler() const;
    const TwoPointTracker& Tracker() const { return tracker_; }

    class MoveHandler {
    public:
        explicit MoveHandler(TwoPointsStateHandler& state) : state_(state) {}
        virtual ~MoveHandler() = default;
        MoveHandler(const MoveHandler&) = delete;
        MoveHandler& operator=(const MoveHandler&) = delete;

        virtual void Enter(int mode) = 0;
        virtual void Leave(int mode) = 0;
        virtual void OnOneFingerMove() = 0;
        virtual void OnBothMove() = 0;
        // True once the same candidate came often enough in a row.
        virtual bool IsStable(int candidate);

    protected:
        void ResetDebounce();
        void StartDebounce();
        bool CountCandidate(int candidate, int needed);
        bool WithinStableTime() const;

        TwoPointsStateHandler& state_;
        std::uint64_t startTime_ = 0;
        int stableCount_ = 0;
        int stableCandidate_ = 0;
    };

    class WaitMoveHandler;
    class RotateMoveHandler;
    class SplitMoveHandler;
    class NPD_MoveHandler;

private:
    void SelectMoveHandler(int index, int mode);
    // The summed trail lengths of both fingers reach the still limit.
    bool FingersMoving() const;
    float NearParallelDis() const;
    std::int64_t Scaled(ScaledThreshold which) const { return thresholds_.Scaled(which); }

    GestureEventEmitter& emitter_;
    const GestureThresholds& thresholds_;
    platform::Clock& clock_;

    std::array<std::unique_ptr<MoveHandler>, 5> handlers_;
    MoveHandler* moveHandler_ = nullptr;
    TwoPointTracker tracker_;
    // The finger whose up is being handled; -1 otherwise.
    std::int16_t liftingId_ = -1;
};

}  // namespace KX_MT_Service
