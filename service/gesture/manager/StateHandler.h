#pragma once

#include <cstdint>

#include "service/gesture/manager/TouchContext.h"

namespace KX_MT_Service {

class TouchManager;

// Indices of the state table.
inline constexpr int kWaitState = 0;
inline constexpr int kOnePointState = 1;
inline constexpr int kOneSecondPointState = 2;
inline constexpr int kTwoPointsState = 3;
inline constexpr int kMultiPointsState = 5;
inline constexpr int kStateCount = 6;

struct StateChange {
    std::int32_t index = 0;
    // True: the target state starts a new episode (a new sequence or a newly
    // added finger); false: the machine falls back to it because a finger lifted.
    bool fresh = false;
};

class StateManager {
public:
    virtual ~StateManager() = default;
    virtual void ChangeState(StateChange change) = 0;
};

// One state of the gesture machine. Every operation does nothing by default.
class StateHandler {
public:
    virtual ~StateHandler() = default;
    virtual int Enter(TouchContext&, TouchManager&, bool /*fresh*/) { return 0; }
    virtual int OnFrameBegin(TouchContext&, TouchManager&) { return 0; }
    virtual int OnDown(TouchContext&, TouchManager&) { return 0; }
    virtual int OnUp(TouchContext&, TouchManager&) { return 0; }
    virtual int OnMove(TouchContext&, TouchManager&) { return 0; }
    virtual int OnFrameEnd(TouchContext&, TouchManager&) { return 0; }
    virtual int Leave(TouchContext&, bool /*fresh*/) { return 0; }
};

}  // namespace KX_MT_Service
