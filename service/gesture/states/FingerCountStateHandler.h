#pragma once

#include "service/gesture/manager/StateHandler.h"

namespace KX_MT_Service {

// Holds the two-finger and multi-finger slots of the state table until their
// gesture states exist: it emits nothing and only follows the finger count, so
// that the machine returns to the one-finger and wait states when fingers lift.
class FingerCountStateHandler final : public StateHandler {
public:
    explicit FingerCountStateHandler(int ownIndex) : ownIndex_(ownIndex) {}

    int OnDown(TouchContext& context, TouchManager& manager) override;
    int OnUp(TouchContext& context, TouchManager& manager) override;

private:
    int ownIndex_;
};

}  // namespace KX_MT_Service
