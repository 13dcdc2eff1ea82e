#pragma once

#include <cstdint>

#include "platform/clock/Clock.h"
#include "service/gesture/config/GestureThresholds.h"
#include "service/gesture/manager/GestureEventEmitter.h"
#include "service/gesture/manager/TouchContext.h"

namespace KX_MT_Service {

// How a move classifier calls back into the one-point state.
class OpsMoveHandlerCallback {
public:
    virtual ~OpsMoveHandlerCallback() = default;
    virtual void FirstDown(const ForwardedPoint& point) = 0;
    virtual void NormalMove(const ForwardedPoint& point) = 0;
    virtual void Lift(const ForwardedPoint& point) = 0;
};

// Index of the classifiers in the one-point state's table.
inline constexpr int kWaitClassifier = 0;
inline constexpr int kNormalClassifier = 1;
inline constexpr int kBigPointClassifier = 2;
inline constexpr int kClassifierCount = 3;

// Decides what a single finger's moves mean.
class OpsMoveHandler {
public:
    virtual ~OpsMoveHandler() = default;
    virtual void Start(const TouchContext& context, OpsMoveHandlerCallback& callback, bool fresh) = 0;
    // True: switch to the classifier written to `next`.
    virtual bool Move(const TouchContext& context, OpsMoveHandlerCallback& callback, int& next) = 0;
    virtual void Stop(const TouchContext& context, OpsMoveHandlerCallback& callback, bool fresh) = 0;
};

// Right after a fresh down: a contact that turns large within
// `other.wait_next_point_time` becomes a big contact; otherwise moves are normal.
class WaitOpsMoveHandler final : public OpsMoveHandler {
public:
    WaitOpsMoveHandler(const GestureThresholds& thresholds, platform::Clock& clock)
        : thresholds_(thresholds), clock_(clock) {}

    void Start(const TouchContext& context, OpsMoveHandlerCallback& callback, bool fresh) override;
    bool Move(const TouchContext& context, OpsMoveHandlerCallback& callback, int& next) override;
    void Stop(const TouchContext& context, OpsMoveHandlerCallback& callback, bool fresh) override;

private:
    bool Waiting() const;

    const GestureThresholds& thresholds_;
    platform::Clock& clock_;
    bool started_ = false;
    std::uint64_t startMs_ = 0;
};

class NormalOpsMoveHandler final : public OpsMoveHandler {
public:
    void Start(const TouchContext&, OpsMoveHandlerCallback&, bool) override {}
    bool Move(const TouchContext& context, OpsMoveHandlerCallback& callback, int& next) override;
    void Stop(const TouchContext&, OpsMoveHandlerCallback&, bool) override {}
};

// A large contact: bigdown, bigmove, bigup.
class BigPointOpsMoveHandler final : public OpsMoveHandler {
public:
    explicit BigPointOpsMoveHandler(GestureEventEmitter& emitter) : emitter_(emitter) {}

    void Start(const TouchContext& context, OpsMoveHandlerCallback& callback, bool fresh) override;
    bool Move(const TouchContext& context, OpsMoveHandlerCallback& callback, int& next) override;
    void Stop(const TouchContext& context, OpsMoveHandlerCallback& callback, bool fresh) override;

private:
    GestureEventEmitter& emitter_;
};

}  // namespace KX_MT_Service
