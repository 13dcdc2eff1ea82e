#pragma once

#include <cstddef>
#include <iterator>

#include "commonlib/loop/EventLoop.h"

namespace KX_MT_Service {

// Every timer the panel runs on its loop, one id each: an owner that kills
// its timer must never stop another owner's.
namespace PanelTimer {
// The core: the device information read, the service watchdog and the open retry.
inline constexpr TimerId kDeviceInfo = 11;
inline constexpr TimerId kWatchdog = 31;
inline constexpr TimerId kOpenRetry = 44;
// The hint box's count-down.
inline constexpr TimerId kHintCountdown = 34;
// The main window: the Loading progress, the rescale hint, the resume delay and the sleep hold.
inline constexpr TimerId kRescaleProgress = 36;
inline constexpr TimerId kPreparingProgress = 37;
inline constexpr TimerId kPreparingEnd = 38;
inline constexpr TimerId kLoadingStep = 41;
inline constexpr TimerId kRescaleHint = 42;
inline constexpr TimerId kResume = 45;
inline constexpr TimerId kSleepHold = 46;
// The calibration: the per-target time-out and the pause while the frame resets.
inline constexpr TimerId kCalibrationTarget = 40;
inline constexpr TimerId kCalibrationResetPause = 43;

inline constexpr TimerId kAll[] = {kDeviceInfo,      kWatchdog,          kOpenRetry,   kHintCountdown, kRescaleProgress,
                                   kPreparingProgress, kPreparingEnd,   kLoadingStep, kRescaleHint,   kResume,
                                   kSleepHold,       kCalibrationTarget, kCalibrationResetPause};

constexpr bool AllDistinct() {
    for (std::size_t i = 0; i < std::size(kAll); ++i) {
        for (std::size_t j = i + 1; j < std::size(kAll); ++j) {
            if (kAll[i] == kAll[j]) return false;
        }
    }
    return true;
}
static_assert(AllDistinct(), "two owners share a timer id");
}  // namespace PanelTimer

}  // namespace KX_MT_Service
