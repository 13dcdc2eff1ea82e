#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "service/gesture/vocabulary/GestureCode.h"

namespace KX_MT_Service {

// Thresholds configured in millimetres and held in touch units.
enum class ScaledThreshold : std::size_t {
    MoveDis,
    InitialMoveDis,
    ClickDis,
    DbclickDis,
    CornerWidth,
    MultiCornerWidth,
    DisMouseMoveSimulated,
    MoveDirDis,
    MoveToVergeDis,
    BigPointArea,
    DetermineMoveOffset,
    NearDownDis,
    MoveTrackDis,
    MoveTrackMaxImmoveDis,
    NearParallelDis,
    SplitDeltaDisThreshold,
    RotateAnchorRect,
    AreaMinDeltaPerChange,
    PinchRectTolerance,
    PinchMaxPointDistance,
};
inline constexpr std::size_t kScaledThresholdCount = 20;

// Times in milliseconds.
enum class TimeThreshold : std::size_t {
    WaitNextPointTime,
    PrimaryDownWaitTime,
    InitialMoveWaitTime,
    ClickInterval,
    DbclickInterval,
    MoveStableTime,
    MaxPointDownInterval,
};
inline constexpr std::size_t kTimeThresholdCount = 7;

// Angles (radians), ratios and counts, taken as they are.
enum class PlainThreshold : std::size_t {
    DeltaAngleThreshold,
    AreaMinDeltaRatio,
    AreaMinChangeCountRatio,
    AreaMinTotalCount,
    PinchCoverCenterRatio,
    PinchMinPointCount,
    PinchMaxPointCount,
};
inline constexpr std::size_t kPlainThresholdCount = 7;

struct PhysicalSize {
    std::int32_t widthMm = 0;
    std::int32_t heightMm = 0;
    bool operator==(const PhysicalSize&) const = default;
};

// What one read of `gesture_tolerance` found, before it is applied. Zero (and a
// negative time) marks a value the document does not give.
struct GestureToleranceConfig {
    PhysicalSize physical;
    std::map<std::string, PhysicalSize> hardware;
    std::array<double, kScaledThresholdCount> millimetres{};
    std::array<std::int32_t, kTimeThresholdCount> times{-1, -1, -1, -1, -1, -1, -1};
    std::array<double, kPlainThresholdCount> plain{};
};

// The gesture layer's thresholds, physical size and delay table. Readers on the
// point and emitter threads take single atomic values; writers (configuration
// loads, device information) are serialised among themselves.
class GestureThresholds {
public:
    GestureThresholds();
    GestureThresholds(const GestureThresholds&) = delete;
    GestureThresholds& operator=(const GestureThresholds&) = delete;

    std::int64_t Scaled(ScaledThreshold which) const;
    std::int32_t Time(TimeThreshold which) const;
    double Plain(PlainThreshold which) const;
    // The move tolerance in force (touch units); a translator may replace it.
    std::int32_t ActiveMoveTolerance() const;
    void SetActiveMoveTolerance(std::int32_t tolerance);

    PhysicalSize Physical() const;
    // Touch units per millimetre.
    double Scale() const;
    // Delay of a code in the emitter; 0 for codes without one.
    std::int32_t Delay(int code) const;

    // Merges a read over the current state: physical size, hardware table,
    // millimetre values (rescaled), times and plain values.
    void Apply(const GestureToleranceConfig& config);
    // Physical size for a device: the first hardware entry whose serial prefix
    // matches (without regard to case) wins and replaces the outputs; otherwise a
    // reported size that is not 0 is used. Sizes that are not positive are passed over.
    void SelectPhysicalSize(const std::string& serial, std::uint16_t& widthMm, std::uint16_t& heightMm);
    // Rebuilds the delay table from the current thresholds.
    void ResetDelays();

private:
    bool SetPhysicalLocked(PhysicalSize size);
    void RescaleLocked();

    std::mutex writeLock_;
    std::array<std::atomic<std::int64_t>, kScaledThresholdCount> scaled_;
    std::array<std::atomic<std::int32_t>, kTimeThresholdCount> times_;
    std::array<std::atomic<double>, kPlainThresholdCount> plain_;
    std::atomic<std::int32_t> activeMoveTolerance_{0};
    std::atomic<std::int32_t> physicalWidth_{700};
    std::atomic<std::int32_t> physicalHeight_{394};
    std::atomic<double> scale_{59.0};
    std::array<std::atomic<std::int32_t>, kGestureCodeCount> delays_;
    // Guarded by writeLock_.
    std::array<double, kScaledThresholdCount> configuredMillimetres_{};
    std::map<std::string, PhysicalSize> hardware_;
};

// The process's thresholds.
GestureThresholds& GetGestureThresholds();
// The process's scale (touch units per millimetre).
double GesturePhysicalScale();

}  // namespace KX_MT_Service
