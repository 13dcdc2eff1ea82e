/*
 * Forwards idle-control calls to the device and to the skip-down-wait stage installed with the
 * tracker.
 */
#include "commonlib/detect/screen/ScreenIdleTarget.h"

#include <utility>

#include "commonlib/device/CUsbMTScreen.h"

namespace KX_MT_Service {

void ScreenIdleTarget::SetIdle(bool idle) {
    device_.SetIdle(idle);
}

void ScreenIdleTarget::SetIdleInterval(std::int32_t ms) {
    // Zero or negative intervals become 0.
    device_.SetIdleInterval(ms > 0 ? static_cast<std::uint32_t>(ms) : 0u);
}

void ScreenIdleTarget::SetSkipDownWait(bool skip) {
    // The lock is held during the call, so replacing the stage waits for a running call to end;
    // with no stage the flag is dropped.
    std::lock_guard<std::mutex> guard(stageLock_);
    if (skipDownWait_) {
        skipDownWait_(skip);
    }
}

void ScreenIdleTarget::SetSkipDownWaitStage(std::function<void(bool)> stage) {
    std::lock_guard<std::mutex> guard(stageLock_);
    skipDownWait_ = std::move(stage);
}

}  // namespace KX_MT_Service
