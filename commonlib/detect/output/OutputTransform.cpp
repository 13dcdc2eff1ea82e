/*
 * Takes a normalised point into the output space in two steps: ApplyReverseAndOrientation mirrors
 * and turns it, then ApplyCalibration multiplies it by the 4 x 4 matrix, rounds it and clamps it.
 * Reverse and orientation are atomics read without a lock, while the matrix and its log flag sit
 * under lock_ so that another thread can replace them mid-frame. Each accepted change bumps
 * generation_.
 */
#include "commonlib/detect/output/OutputTransform.h"

#include <cmath>

#include "commonlib/detect/settings/ParserScreenKeys.h"
#include "commonlib/log/ErrorLog.h"

namespace KX_MT_Service {

namespace {

CalibrationMatrix Identity() {
    CalibrationMatrix m{};
    m[0] = m[5] = m[10] = m[15] = 1.0;
    return m;
}

// Below 0 becomes 0, 32768 or more 32767 (so an infinity is clamped too); no
// number at all becomes 0.
float ClampCalibrated(double v, bool& degenerate) {
    if (std::isnan(v)) {
        degenerate = true;
        return 0;
    }
    if (v < 0) {
        return 0;
    }
    if (v >= kOutputExtent) {
        return kOutputExtent - 1;
    }
    return static_cast<float>(v);
}

}  // namespace

OutputTransform::OutputTransform() : matrix_(Identity()) {}

void OutputTransform::SetReverse(std::int32_t reverse) {
    // exchange yields the old value, so setting the index already in use leaves the generation
    // alone.
    if (reverse >= kReverseNone && reverse <= kReverseBothXY && reverse_.exchange(reverse) != reverse) {
        ++generation_;
    }
}

void OutputTransform::SetOrientation(std::int32_t orientation) {
    if (orientation >= kOrientationLandscape && orientation <= kOrientationPortraitFlipped &&
        orientation_.exchange(orientation) != orientation) {
        ++generation_;
    }
}

bool OutputTransform::SetCalibration(const CalibrationMatrix& matrix) {
    for (double v : matrix) {
        if (!std::isfinite(v)) {
            GetErrorLog().LogError("calibration matrix refused: an element is not a finite number\n");
            return false;
        }
    }
    std::lock_guard<std::mutex> guard(lock_);
    matrix_ = matrix;
    degenerateLogged_ = false;
    // Bumped even when the new matrix equals the old one.
    ++generation_;
    return true;
}

CalibrationMatrix OutputTransform::Calibration() const {
    std::lock_guard<std::mutex> guard(lock_);
    return matrix_;
}

void OutputTransform::ApplyReverseAndOrientation(float& x, float& y, float& w, float& h) const {
    switch (reverse_.load()) {
    case kReverseOnlyX:
        x = kOutputExtent - x;
        break;
    case kReverseOnlyY:
        y = kOutputExtent - y;
        break;
    case kReverseBothXY:
        x = kOutputExtent - x;
        y = kOutputExtent - y;
        break;
    default:
        break;
    }
    // Copies, because x is overwritten before y is computed. Portrait turns (1000, 2000) into
    // (32768 - 2000, 1000) = (30768, 1000), with width and height swapped.
    const float ox = x;
    const float oy = y;
    switch (orientation_.load()) {
    case kOrientationPortrait:
        x = kOutputExtent - oy;
        y = ox;
        std::swap(w, h);
        break;
    case kOrientationLandscapeFlipped:
        x = kOutputExtent - ox;
        y = kOutputExtent - oy;
        break;
    case kOrientationPortraitFlipped:
        x = oy;
        y = kOutputExtent - ox;
        std::swap(w, h);
        break;
    default:
        break;
    }
}

void OutputTransform::ApplyCalibration(float& x, float& y) {
    std::unique_lock<std::mutex> guard(lock_);
    const CalibrationMatrix& m = matrix_;
    // Column j of the row-major M is m[j], m[4+j], m[12+j], since z is 0. Example: m[0]=2,
    // m[4]=0.5, m[12]=100, m[3]=0.00001 and m[15]=1 at (1000, 2000) give W = 1.01 and x = 3100 /
    // 1.01 + 0.5, about 3069.8.
    const double w = m[3] * x + m[7] * y + m[15];
    const double cx = (m[0] * x + m[4] * y + m[12]) / w + 0.5;
    const double cy = (m[1] * x + m[5] * y + m[13]) / w + 0.5;
    bool degenerate = !(w != 0);
    x = ClampCalibrated(cx, degenerate);
    y = ClampCalibrated(cy, degenerate);
    if (degenerate && !degenerateLogged_) {
        degenerateLogged_ = true;
        // Released before logging, so the log call does not keep a SetCalibration on another
        // thread waiting.
        guard.unlock();
        GetErrorLog().LogError("calibration divides by zero at this point; the point is clamped\n");
    }
}

}  // namespace KX_MT_Service
