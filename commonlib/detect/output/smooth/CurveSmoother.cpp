/*
 * Turns each touch's raw points into smoothed frames. Each id keeps a short list of control
 * points, and every flush draws a linear, quadratic or cubic Bezier piece through them.
 * CurveAddPoint filters points into that list, keeps the distances between neighbours and tracks
 * the longest two-span length of the frame. CurveFlushFrames turns that length into one segment
 * count shared by all touches, builds a piece per touched id and interleaves the pieces, so frame
 * j holds the j-th point of each. Pieces end at midpoints between control points, and each
 * midpoint becomes the next piece's start, so consecutive pieces join.
 */
#include "commonlib/detect/output/smooth/CurveSmoother.h"

#include <algorithm>
#include <cmath>

#include "commonlib/log/ErrorLog.h"

namespace KX_MT_Service {

namespace {

// Far more segments than any frame can use; keeps a degenerate setting from
// turning one flush into an endless list.
constexpr double kSegmentCountBound = 4096;

double Distance(const SmoothedPoint& a, const SmoothedPoint& b) {
    const double dx = static_cast<double>(a.x) - b.x;
    const double dy = static_cast<double>(a.y) - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

SmoothedPoint AtMidpoint(SmoothedPoint record, const SmoothedPoint& a, const SmoothedPoint& b) {
    record.x = (a.x + b.x) / 2;
    record.y = (a.y + b.y) / 2;
    return record;
}

// The interpolated points of a piece followed by its end point.
SmoothedFrame DrawPiece(std::int32_t s, const std::vector<SmoothedPoint>& p, SmoothedPoint pattern,
                        const SmoothedPoint& end) {
    SmoothedFrame curve;
    for (std::int32_t i = 1; i <= s; ++i) {
        // t runs over i / (s + 1): with s = 4 the points sit at t = 0.2, 0.4, 0.6 and 0.8 and the
        // end point supplies t = 1; s = 0 yields the end point alone.
        const double t = static_cast<double>(i) / (s + 1);
        const double u = 1 - t;
        double x = 0;
        double y = 0;
        if (p.size() == 2) {
            x = u * p[0].x + t * p[1].x;
            y = u * p[0].y + t * p[1].y;
        } else if (p.size() == 3) {
            x = u * u * p[0].x + 2 * t * u * p[1].x + t * t * p[2].x;
            y = u * u * p[0].y + 2 * t * u * p[1].y + t * t * p[2].y;
        } else {
            x = u * u * u * p[0].x + 3 * t * u * u * p[1].x + 3 * t * t * u * p[2].x + t * t * t * p[3].x;
            y = u * u * u * p[0].y + 3 * t * u * u * p[1].y + 3 * t * t * u * p[2].y + t * t * t * p[3].y;
        }
        pattern.x = static_cast<float>(x);
        pattern.y = static_cast<float>(y);
        curve.push_back(pattern);
    }
    // An up is preceded by a move at the same place, which takes the last interpolated slot; with
    // no interpolated point the up stands alone.
    if (end.type == 2 && !curve.empty()) {
        SmoothedPoint asMove = end;
        asMove.type = 1;
        curve.back() = asMove;
    }
    curve.push_back(end);
    return curve;
}

}  // namespace

void CurveSmoother::Configure(double waitDistance, double segmentLength, double maxSegmentCount) {
    waitDistance_ = waitDistance;
    segmentLength_ = segmentLength;
    maxSegmentCount_ = maxSegmentCount;
}

std::size_t CurveSmoother::ControlPointCount(std::int32_t id) const {
    return id >= 0 && id < kSmootherSlots ? touches_[static_cast<std::size_t>(id)].control.size() : 0;
}

void CurveSmoother::Restart() {
    for (Touch& touch : touches_) {
        touch.restart = true;
    }
}

void CurveSmoother::CurveAddPoint(std::int32_t type, std::int32_t id, float x, float y, float w, float h) {
    if (id < 0 || id >= kSmootherSlots) {
        GetErrorLog().LogError(" *** find a point with id %d >= %d, return the point (0,0)\n", id, kSmootherSlots);
        return;
    }
    const SmoothedPoint p{id, x, y, w, h, type};
    Touch& touch = touches_[static_cast<std::size_t>(id)];
    // After Restart, the first move or up of a touch that has points discards them and starts over
    // from this point as a move; a down or an empty touch only clears the flag.
    if (touch.restart && type != 0 && !touch.control.empty()) {
        touch.control.assign(1, {id, x, y, w, h, 1});
        touch.lengths.clear();
        touch.smallMoves = 0;
    }
    touch.restart = false;
    switch (type) {
    case 0:
        if (touch.control.empty()) {
            touch.control.push_back(p);
            touch.smallMoves = 0;
        } else {
            GetErrorLog().LogError(" *** point with id %d has already touched down.\n", id);
        }
        break;
    // A move becomes a control point once it is waitDistance from the last one, or, after more
    // than five shorter moves, once it is that far from the first; otherwise it only counts as a
    // small move.
    case 1:
        if (touch.control.empty()) {
            GetErrorLog().LogError(" *** moving point doesn't exist.\n");
        } else if (Distance(touch.control.back(), p) >= waitDistance_ ||
                   (touch.smallMoves > 5 && Distance(touch.control.front(), p) >= waitDistance_)) {
            AppendControlPoint(touch, p);
            touch.smallMoves = 0;
        } else {
            ++touch.smallMoves;
        }
        break;
    case 2:
        if (touch.control.empty()) {
            GetErrorLog().LogError(" *** mouse-up points %d doesn't exist.\n", id);
        } else {
            AppendControlPoint(touch, p);
            UpdateFrameLength(touch);
            touch.smallMoves = 0;
        }
        break;
    default:
        break;
    }
    // Each call with a valid id is listed, refused points included, so the flush visits that
    // touch.
    touched_.push_back(id);
}

void CurveSmoother::AppendControlPoint(Touch& touch, const SmoothedPoint& p) {
    auto& k = touch.control;
    // With three points held, the third is pulled toward the midpoint of the second and the
    // incoming point, and the span between the second and third is measured again.
    if (k.size() == 3) {
        PullTowardMidpoint(k[1], p, k[2]);
        touch.lengths[1] = Distance(k[2], k[1]);
    }
    touch.lengths.push_back(Distance(k.back(), p));
    k.push_back(p);
    if (k.size() == 4) {
        UpdateFrameLength(touch);
    }
}

void CurveSmoother::PullTowardMidpoint(const SmoothedPoint& a, const SmoothedPoint& p, SmoothedPoint& b) const {
    const double mx = (static_cast<double>(a.x) + p.x) / 2;
    const double my = (static_cast<double>(a.y) + p.y) / 2;
    const double e = std::hypot(mx - b.x, my - b.y);
    // A far b ends exactly waitDistance from the midpoint, a near one halfway: with waitDistance
    // 3, e = 10 gives f = 0.3 and b 3 from it, e = 4 gives f = 0.5 and b 2 from it.
    const double f = e > 2 * waitDistance_ ? waitDistance_ / e : 0.5;
    b.x = static_cast<float>(mx * (1 - f) + b.x * f);
    b.y = static_cast<float>(my * (1 - f) + b.y * f);
}

void CurveSmoother::UpdateFrameLength(const Touch& touch) {
    if (touch.control.size() >= 3 && touch.lengths.size() >= 2) {
        const double sum = touch.lengths[0] + touch.lengths[1];
        // The largest first-two-span sum of any touch since the last flush wins, so every touch of
        // the frame uses the same segment count.
        if (sum > frameLength_) {
            frameLength_ = sum;
        }
    }
}

std::int32_t CurveSmoother::SegmentCount() const {
    // A segment length of 0 would divide by zero: the maximum count stands in
    // for the quotient, or no interpolated point without one.
    double s = 0;
    if (segmentLength_ > 0) {
        // With the defaults 0.5 and 5, a frame length of 2.2 gives trunc(4.4) = 4 segments, and a
        // length of 10 gives 20, capped to 5.
        s = std::trunc(frameLength_ / segmentLength_);
    } else if (maxSegmentCount_ > 0) {
        s = kSegmentCountBound;
    }
    if (maxSegmentCount_ > 0 && s > maxSegmentCount_) {
        s = std::trunc(maxSegmentCount_);
    }
    if (!(s >= 0)) {
        return 0;
    }
    return static_cast<std::int32_t>(std::min(s, kSegmentCountBound));
}

std::vector<SmoothedFrame> CurveSmoother::CurveFlushFrames() {
    std::vector<SmoothedFrame> frames;
    if (touched_.empty()) {
        return frames;
    }
    const std::int32_t s = SegmentCount();
    std::vector<SmoothedFrame> curves;
    for (std::int32_t id : touched_) {
        Touch& touch = touches_[static_cast<std::size_t>(id)];
        // A move or up without a down left no control point: nothing to draw.
        if (touch.control.empty()) {
            continue;
        }
        curves.push_back(BuildCurveSegment(s, touch));
        // An up ends the touch: its points are dropped, so its next down starts from an empty
        // list.
        if (!curves.back().empty() && curves.back().back().type == 2) {
            touch.control.clear();
            touch.lengths.clear();
        }
    }
    std::size_t frameCount = 0;
    for (const SmoothedFrame& curve : curves) {
        frameCount = std::max(frameCount, curve.size());
    }
    frames.resize(frameCount);
    for (std::size_t j = 0; j < frameCount; ++j) {
        for (const SmoothedFrame& curve : curves) {
            if (j < curve.size()) {
                frames[j].push_back(curve[j]);
            }
        }
    }
    touched_.clear();
    frameLength_ = 0;
    return frames;
}

SmoothedFrame CurveSmoother::BuildCurveSegment(std::int32_t s, Touch& touch) {
    auto& k = touch.control;
    // The first control point held for the whole frame, as moves.
    auto holdFirst = [&] {
        SmoothedFrame curve(static_cast<std::size_t>(s) + 1, k[0]);
        for (auto& p : curve) {
            p.type = 1;
        }
        return curve;
    };
    switch (k.size()) {
    case 1: {
        // A fresh down leaves once, at the head of its first flush.
        SmoothedFrame curve = holdFirst();
        curve[0].type = k[0].type;
        k[0].type = 1;
        return curve;
    }
    case 2: {
        SmoothedPoint end = k[1];
        // Two points draw a line to their midpoint once they are waitDistance apart or the second
        // is an up; the midpoint, carrying the second point's type, replaces the first and halves
        // the span.
        if (touch.lengths[0] >= waitDistance_ || end.type == 2) {
            end = AtMidpoint(end, k[0], k[1]);
            SmoothedPoint pattern = k[0];
            pattern.type = 1;
            SmoothedFrame curve = DrawPiece(s, {k[0], end}, pattern, end);
            k[0] = end;
            touch.lengths[0] /= 2;
            return curve;
        }
        return holdFirst();
    }
    case 3: {
        if (k[2].type == 2) {
            const SmoothedPoint end = AtMidpoint(k[2], k[1], k[2]);
            SmoothedFrame curve = DrawPiece(s, {k[0], k[1], end}, k[1], end);
            k[1] = end;
            DropControlPoints(touch, 1);
            return curve;
        }
        // A third point that is not an up waits for a fourth before anything is drawn.
        return holdFirst();
    }
    case 4: {
        if (k[3].type == 2) {
            const SmoothedPoint end = AtMidpoint(k[3], k[2], k[3]);
            SmoothedFrame curve = DrawPiece(s, {k[0], k[1], k[2], end}, k[1], end);
            k[2] = end;
            DropControlPoints(touch, 2);
            return curve;
        }
        // Without an up, the piece is a quadratic through the first two points to the midpoint of
        // the second and third; dropping the first point leaves that midpoint, the third and the
        // fourth, so the next piece starts where this one ends.
        const SmoothedPoint end = AtMidpoint(k[2], k[1], k[2]);
        SmoothedFrame curve = DrawPiece(s, {k[0], k[1], end}, k[1], end);
        k[1] = end;
        DropControlPoints(touch, 1);
        return curve;
    }
    default:
        GetErrorLog().LogError(" ***Points number error in Bezier Curve.\n");
        return k;
    }
}

void CurveSmoother::DropControlPoints(Touch& touch, std::size_t count) {
    auto& k = touch.control;
    // A single point is kept; a count covering the whole list clears it; otherwise the front
    // points go and the spans between the rest are measured again.
    if (k.size() < 2) {
        return;
    }
    if (count >= k.size()) {
        k.clear();
        touch.lengths.clear();
        return;
    }
    k.erase(k.begin(), k.begin() + static_cast<std::ptrdiff_t>(count));
    touch.lengths.clear();
    for (std::size_t i = 0; i + 1 < k.size(); ++i) {
        touch.lengths.push_back(Distance(k[i], k[i + 1]));
    }
}

}  // namespace KX_MT_Service
