#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "commonlib/detect/output/smooth/SmoothedPoint.h"

namespace KX_MT_Service {

// The "balanced" smoother: each touch keeps up to four control points and
// every flush draws Bezier pieces through them, a point per frame.
class CurveSmoother {
public:
    void Configure(double waitDistance, double segmentLength, double maxSegmentCount);

    void CurveAddPoint(std::int32_t type, std::int32_t id, float x, float y, float w, float h);
    std::vector<SmoothedFrame> CurveFlushFrames();
    // Every touch down begins again at its next point, keeping no curve
    // through the points before it.
    void Restart();

    std::size_t ControlPointCount(std::int32_t id) const;
    double FrameLength() const { return frameLength_; }

private:
    struct Touch {
        std::vector<SmoothedPoint> control;
        std::vector<double> lengths;
        std::int32_t smallMoves = 0;
        bool restart = false;
    };

    void AppendControlPoint(Touch& touch, const SmoothedPoint& p);
    void PullTowardMidpoint(const SmoothedPoint& a, const SmoothedPoint& p, SmoothedPoint& b) const;
    void UpdateFrameLength(const Touch& touch);
    std::int32_t SegmentCount() const;
    SmoothedFrame BuildCurveSegment(std::int32_t s, Touch& touch);
    static void DropControlPoints(Touch& touch, std::size_t count);

    std::array<Touch, kSmootherSlots> touches_;
    double frameLength_ = 0;
    std::vector<std::int32_t> touched_;
    double waitDistance_ = 3.0;
    double segmentLength_ = 0.5;
    double maxSegmentCount_ = 5;
};

}  // namespace KX_MT_Service
