#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "commonlib/detect/output/idle/IdleControl.h"

namespace KX_MT_Service {

class CUsbMTScreen;

// What a screen's idle control drives: the device's idle state and interval
// and the skip-down-wait flag of whichever tracker is installed.
class ScreenIdleTarget final : public IdleTarget {
public:
    explicit ScreenIdleTarget(CUsbMTScreen& device) : device_(device) {}

    void SetIdle(bool idle) override;
    void SetIdleInterval(std::int32_t ms) override;
    void SetSkipDownWait(bool skip) override;

    // Installed with the tracker; the idle thread may call it meanwhile.
    void SetSkipDownWaitStage(std::function<void(bool)> stage);

private:
    CUsbMTScreen& device_;
    std::mutex stageLock_;
    std::function<void(bool)> skipDownWait_;
};

}  // namespace KX_MT_Service
