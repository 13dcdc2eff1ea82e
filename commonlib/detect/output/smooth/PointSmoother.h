#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "commonlib/detect/output/smooth/CurveSmoother.h"
#include "commonlib/detect/output/smooth/SmoothedPoint.h"
#include "commonlib/detect/settings/ParserSettings.h"

namespace KX_MT_Service {

using SmoothSettings = ParserSettings::Smooth;

// Replaces each touch's path by a smoothed one. Points of a frame go in one by
// one; at the frame end the smoother hands back one or more frames, since an
// up may be spread over extra sub-frames. Distances are in output units.
class PointSmoother {
public:
    PointSmoother();

    void ConfigureSmoother(const SmoothSettings& settings);
    // 1 none, 2 more_smooth, 3 less_latency, 4 most_smooth, 5 balanced; other
    // codes change nothing.
    void SetSmoothAlgorithm(std::int32_t code);

    // The screen's per-point entry; type 0 down, 1 move, 2 up.
    void SmoothPoint(std::int32_t type, std::int32_t id, float x, float w, float dx, float y, float h, float dy);
    // The per-point step of the non-balanced rules.
    SmoothedPoint SmoothPointByRule(std::int32_t type, std::int32_t id, float x, float w, float dx, float y,
                                    float h, float dy);
    std::vector<SmoothedFrame> FlushSmoothedFrames();
    // The two steps of a non-balanced flush after frame 0.
    bool CollectSubFrames(std::vector<SmoothedFrame>& frames);
    void ResetSmootherFrame();
    // The points so far lie in an output space that is gone: every touch
    // down takes up its next point as it comes, and smooths on from there.
    void Restart();

    // For tests and diagnostics.
    std::int32_t Algorithm() const { return algorithm_; }
    bool Balanced() const { return balanced_; }
    std::int32_t SawtoothDistance() const { return n_; }
    std::int32_t UpperDistance() const { return upper_; }
    std::int32_t LowerDistance() const { return lower_; }
    std::int32_t Anchor() const { return m_; }
    const CurveSmoother& Curves() const { return curves_; }

private:
    struct Point {
        float x = 0;
        float y = 0;
    };
    struct Touch {
        std::vector<Point> history;
        std::array<Point, 3> window{};
        std::int32_t count = 0;
        std::int32_t k = 0;
        std::int32_t walk = -1;
        std::array<Point, 5> control{};
        SmoothedPoint out;
        std::int32_t slot = 0;
        bool restart = false;
    };

    void RunRule(Touch& t, std::int32_t id, float x, float w, float dx, float y, float h, float dy);
    void CurveFitSmooth(Touch& t, std::int32_t id, float x, float w, float y, float h);
    void LowLatencySmooth(Touch& t, std::int32_t id, float x, float w, float dx, float y, float h, float dy);
    bool NeedsReset(const Touch& t, float x, float y, float dx, float dy) const;
    Point ResetWindow(Touch& t, float x, float y) const;
    void StartOver(Touch& t, float x, float y) const;
    Point PushAndFit(Touch& t, float x, float y);
    void PushWindowPoint(Touch& t, Point p);
    void FitCurve(Touch& t, const Point* anchor) const;
    void FillSegment(Touch& t, Point from, Point to, std::int32_t s, std::int32_t e) const;

    void AppendSubPoint(const SmoothedPoint& record);
    void DropSubPoints(std::int32_t id);
    void MarkActive(std::int32_t id);
    void JoinActive(std::int32_t id);
    void LeaveActive(std::int32_t id);

    std::array<Touch, kSmootherSlots> touches_;
    SmoothSettings settings_;
    std::int32_t algorithm_ = 0;
    std::int32_t m_ = 1;
    std::int32_t upper_ = 0;
    std::int32_t lower_ = 0;
    std::int32_t n_ = 0;
    std::int32_t quarter_ = 0;
    std::vector<std::int32_t> active_;
    std::vector<std::vector<SmoothedPoint>> subLists_;
    std::vector<std::int32_t> subOwners_;
    std::size_t longestSubList_ = 0;
    std::vector<std::int32_t> touched_;
    bool balanced_ = false;
    CurveSmoother curves_;
};

}  // namespace KX_MT_Service
