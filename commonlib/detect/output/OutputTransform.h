#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace KX_MT_Service {

// The output space is the square 0..32768; calibrated points are 0..32767.
constexpr float kOutputExtent = 32768.0f;

using CalibrationMatrix = std::array<double, 16>;

// The transforms between a normalised point and the point that leaves the
// screen: reverse, orientation, then the 4 x 4 calibration matrix. The matrix
// may be replaced from another thread while frames are transformed.
class OutputTransform {
public:
    OutputTransform();

    // Indexes of ScreenReverse and ScreenOrientation; an unknown one keeps
    // the previous choice.
    void SetReverse(std::int32_t reverse);
    void SetOrientation(std::int32_t orientation);
    std::int32_t Reverse() const { return reverse_.load(); }
    std::int32_t Orientation() const { return orientation_.load(); }

    // Refuses, with a log line, a matrix with an element that is not finite.
    bool SetCalibration(const CalibrationMatrix& matrix);
    CalibrationMatrix Calibration() const;
    // Counts the changes of the transforms, so that whoever keeps points it
    // made can tell that they lie in an output space that is gone.
    std::uint32_t Generation() const { return generation_.load(); }

    void ApplyReverseAndOrientation(float& x, float& y, float& w, float& h) const;
    // The row vector (x, y, 0, 1) times M, divided by its W, rounded by + 0.5
    // and clamped to 0..32767. A divide that gives no number clamps to 0 and
    // is logged once per matrix.
    void ApplyCalibration(float& x, float& y);

private:
    std::atomic<std::int32_t> reverse_{0};
    std::atomic<std::int32_t> orientation_{0};
    std::atomic<std::uint32_t> generation_{0};
    mutable std::mutex lock_;
    CalibrationMatrix matrix_{};
    bool degenerateLogged_ = false;
};

}  // namespace KX_MT_Service
