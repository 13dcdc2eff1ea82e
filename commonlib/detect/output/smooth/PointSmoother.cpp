/*
 * Smooths touch points per id with one of several rules, or hands them to the curve smoother while
 * the balanced rule is chosen. Each touch keeps a window of up to three recent points, and
 * FitCurve redraws a sampled history of n_ points from that window; SmoothPointByRule runs each
 * point through the chosen rule into the touch's out record. An up also queues trailing points in
 * a per-touch sub list. FlushSmoothedFrames emits the current outputs as the first frame, then one
 * frame per sub-list step with every active touch held in place, and clears the per-frame lists. A
 * touch's slot tells which list holds it: positive a sub list, negative the active list, zero
 * neither.
 */
#include "commonlib/detect/output/smooth/PointSmoother.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "commonlib/log/ErrorLog.h"

namespace KX_MT_Service {

namespace {

// The record returned, and not stored, when a point is refused.
constexpr SmoothedPoint kRefused{-1, 0, 0, 0, 0, -1};

std::int32_t ClampToInt(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

SmoothSettings ConstructionSettings() {
    SmoothSettings s;
    s.algorithm = kSmoothMoreSmooth;
    s.distance_of_sawtooth = 160;
    s.fitting_ratio_for_most_smooth = 10;
    s.distance_for_fitting_upper = 3200;
    s.distance_for_fitting_lower = 4;
    s.angle_for_fitting = 0;
    s.wait_distance = 3.0;
    s.curve_segment_length = 0.5;
    s.max_segment_count = 5;
    return s;
}

}  // namespace

PointSmoother::PointSmoother() {
    ConfigureSmoother(ConstructionSettings());
}

void PointSmoother::ConfigureSmoother(const SmoothSettings& s) {
    if (s.distance_of_sawtooth != 0 && s.distance_for_fitting_upper != 0) {
        settings_ = s;
        upper_ = s.distance_for_fitting_upper;
        lower_ = s.distance_for_fitting_lower;
        n_ = s.distance_of_sawtooth;
        // A history shorter than four cannot be split into four quarters, so n_ is raised to 4 and
        // upper_ scaled by 4 / n_: a sawtooth of 2 with upper 3200 becomes n_ 4 and upper 6400.
        if (n_ < 4) {
            upper_ = ClampToInt(static_cast<std::int64_t>(upper_) * 4 / n_);
            n_ = 4;
        }
        for (Touch& t : touches_) {
            t.history.assign(static_cast<std::size_t>(n_), Point{});
        }
        // With n_ 160 each of the four fitted segments fills 40 samples; with n_ 10 each fills
        // two, and FitCurve copies the eighth sample into the last two.
        quarter_ = n_ / 4;
    }
    curves_.Configure(s.wait_distance, s.curve_segment_length, s.max_segment_count);
    if (s.algorithm != 0) {
        SetSmoothAlgorithm(s.algorithm);
    }
}

void PointSmoother::SetSmoothAlgorithm(std::int32_t code) {
    switch (code) {
    case kSmoothNone:
        break;
    case kSmoothMoreSmooth:
    case kSmoothLessLatency:
        m_ = 1;
        upper_ = settings_.distance_for_fitting_upper;
        lower_ = settings_.distance_for_fitting_lower;
        break;
    case kSmoothMostSmooth: {
        // Both thresholds are multiplied by the fitting ratio, or by 2 when the ratio is not
        // positive: a ratio of 10 turns 3200 and 4 into 32000 and 40. m_ picks the window entry
        // taken as centre: 0 the oldest, 1 the middle.
        const std::int64_t f = settings_.fitting_ratio_for_most_smooth > 0 ? settings_.fitting_ratio_for_most_smooth : 2;
        m_ = 0;
        upper_ = ClampToInt(f * settings_.distance_for_fitting_upper);
        lower_ = ClampToInt(f * settings_.distance_for_fitting_lower);
        break;
    }
    case kSmoothBalanced:
        // algorithm_ and m_ stay as they were, so the earlier rule resumes once balanced is left;
        // unknown codes change nothing at all.
        balanced_ = true;
        return;
    default:
        return;
    }
    // Leaving balanced for another rule must take effect, or a strategy that
    // once chose balanced could never switch back.
    balanced_ = false;
    algorithm_ = code;
}

void PointSmoother::SmoothPoint(std::int32_t type, std::int32_t id, float x, float w, float dx, float y, float h,
                                float dy) {
    if (balanced_) {
        curves_.CurveAddPoint(type, id, x, y, w, h);
    } else {
        SmoothPointByRule(type, id, x, w, dx, y, h, dy);
    }
}

SmoothedPoint PointSmoother::SmoothPointByRule(std::int32_t type, std::int32_t id, float x, float w, float dx,
                                               float y, float h, float dy) {
    if (id < 0 || id >= kSmootherSlots) {
        GetErrorLog().LogError(" *** find a point with id >= %d, return the point (0,0)\n", kSmootherSlots);
        return kRefused;
    }
    Touch& t = touches_[static_cast<std::size_t>(id)];
    switch (type) {
    case 0:
        // The down fills window slots 0 to m_ but counts one, so the next pushed point overwrites
        // slot 1.
        for (std::int32_t i = 0; i <= m_; ++i) {
            t.window[static_cast<std::size_t>(i)] = {x, y};
        }
        t.count = 1;
        t.k = 0;
        t.restart = false;
        t.out = {id, x, y, w, h, 0};
        // A touch that went up earlier in this frame loses its queued sub points and is listed as
        // active, unless it already is.
        DropSubPoints(id);
        if (t.slot == 0) {
            JoinActive(id);
        }
        break;
    case 1:
        // A move without a down has no window to smooth in; it gives nothing.
        if (t.count == 0) {
            return kRefused;
        }
        StartOver(t, x, y);
        t.out.type = 1;
        RunRule(t, id, x, w, dx, y, h, dy);
        break;
    case 2: {
        if (t.count == 0) {
            return kRefused;
        }
        StartOver(t, x, y);
        t.out.type = 1;
        RunRule(t, id, x, w, dx, y, h, dy);
        const SmoothedPoint result = t.out;
        // Extra steps at the final position let the fit settle: with a full window, m_ 1 runs none
        // and m_ 0 runs one, each queued as a move ahead of the closing move and up.
        for (std::int32_t i = m_ + 1; i < t.count - 1; ++i) {
            t.out.type = 1;
            RunRule(t, id, x, w, 0, y, h, 0);
            AppendSubPoint(t.out);
        }
        AppendSubPoint({id, x, y, w, h, 1});
        AppendSubPoint({id, x, y, w, h, 2});
        // count 0 refuses later moves until the next down; out keeps the up's own smoothed
        // position for the first frame.
        t.count = 0;
        t.k = 0;
        t.out = result;
        break;
    }
    default:
        break;
    }
    touched_.push_back(id);
    return t.out;
}

void PointSmoother::RunRule(Touch& t, std::int32_t id, float x, float w, float dx, float y, float h, float dy) {
    t.out.id = id;
    switch (algorithm_) {
    case kSmoothNone:
        t.out = {id, x, y, w, h, 1};
        break;
    case kSmoothLessLatency:
        LowLatencySmooth(t, id, x, w, dx, y, h, dy);
        break;
    default:
        CurveFitSmooth(t, id, x, w, y, h);
        break;
    }
}

void PointSmoother::CurveFitSmooth(Touch& t, std::int32_t id, float x, float w, float y, float h) {
    t.out.w = w;
    t.out.h = h;
    const Point last = t.window[static_cast<std::size_t>(t.count - 1)];
    const auto n = static_cast<float>(n_);
    // A new window point is taken once the finger has moved n_ in x or y from the newest one, or
    // after more than five calls without one.
    if (std::fabs(last.x - x) >= n || std::fabs(last.y - y) >= n || t.k > 5) {
        PushAndFit(t, x, y);
    }
    if (t.count == 3) {
        const float far = std::max(std::fabs(t.window[2].x - x), std::fabs(t.window[2].y - y));
        // The output walks along the fitted history by the distance from the newest window point
        // and never moves back: with n_ 160, a move of 12.7 gives sample 12, but if the walk was
        // already at 20 it jumps to 25.
        std::int32_t d = far < n ? static_cast<std::int32_t>(far) : n_;
        if (d < t.walk) {
            d = t.walk + 5;
        }
        d = std::min(d, n_ - 1);
        const Point& sample = t.history[static_cast<std::size_t>(d)];
        t.out.x = sample.x;
        t.out.y = sample.y;
        t.walk = d;
    } else {
        t.out.x = t.window[static_cast<std::size_t>(m_)].x;
        t.out.y = t.window[static_cast<std::size_t>(m_)].y;
    }
    MarkActive(id);
    ++t.k;
}

void PointSmoother::LowLatencySmooth(Touch& t, std::int32_t id, float x, float w, float dx, float y, float h,
                                     float dy) {
    const Point p = NeedsReset(t, x, y, dx, dy) ? ResetWindow(t, x, y) : PushAndFit(t, x, y);
    t.out = {id, p.x, p.y, w, h, 1};
}

bool PointSmoother::NeedsReset(const Touch& t, float x, float y, float dx, float dy) const {
    const auto u = static_cast<float>(upper_);
    const auto l = static_cast<float>(lower_);
    if (dx > u || dy > u) {
        return true;
    }
    // With a full window, the law of cosines gives the angle at the newest window point between
    // the previous point and the new one: pi for a straight continuation, 0 for a full reversal.
    // Degenerate spans leave it 0, and an angle_for_fitting of 0.5 resets when the path bends less
    // than 0.5 rad from straight.
    if ((dx > l || dy > l) && t.count == 3) {
        const Point& a = t.window[1];
        const Point& b = t.window[2];
        const double ab2 = static_cast<double>(b.x - a.x) * (b.x - a.x) + static_cast<double>(b.y - a.y) * (b.y - a.y);
        const double bc2 = static_cast<double>(x - b.x) * (x - b.x) + static_cast<double>(y - b.y) * (y - b.y);
        const double ac2 = static_cast<double>(x - a.x) * (x - a.x) + static_cast<double>(y - a.y) * (y - a.y);
        double angle = 0;
        if (ab2 > 1e-8 && bc2 > 1e-8) {
            const double cosine = (ab2 + bc2 - ac2) / (2 * std::sqrt(ab2) * std::sqrt(bc2) + 1e-8);
            angle = std::acos(std::clamp(cosine, -1.0, 1.0));
        }
        if (angle > M_PI - settings_.angle_for_fitting) {
            return true;
        }
    }
    // Otherwise a reset follows only a jump of more than upper_ in x or y from the last output.
    return std::fabs(t.out.x - x) > u || std::fabs(t.out.y - y) > u;
}

PointSmoother::Point PointSmoother::ResetWindow(Touch& t, float x, float y) const {
    for (std::int32_t i = 0; i <= m_; ++i) {
        t.window[static_cast<std::size_t>(i)] = {x, y};
    }
    // For m_ 1 this leaves one slot free, so the next point completes the window and fitting
    // resumes at once.
    t.count = m_ + 1;
    t.k = 0;
    t.walk = -1;
    return {x, y};
}

// A restarted touch begins again at this point, as from its down.
void PointSmoother::StartOver(Touch& t, float x, float y) const {
    // Runs only at the first move or up after Restart, re-seeding the window like a down while
    // leaving the touch's list slot alone.
    if (!t.restart) {
        return;
    }
    for (std::int32_t i = 0; i <= m_; ++i) {
        t.window[static_cast<std::size_t>(i)] = {x, y};
    }
    t.count = 1;
    t.k = 0;
    t.walk = -1;
    t.out.x = x;
    t.out.y = y;
    t.restart = false;
}

void PointSmoother::Restart() {
    for (Touch& t : touches_) {
        t.restart = true;
    }
    curves_.Restart();
}

PointSmoother::Point PointSmoother::PushAndFit(Touch& t, float x, float y) {
    const std::int32_t before = t.count;
    PushWindowPoint(t, {x, y});
    // Once the window was already full, the new fit's smoothed centre c[2] is the output; before
    // that, the window centre.
    return before > 2 ? t.control[2] : t.window[static_cast<std::size_t>(m_)];
}

void PointSmoother::PushWindowPoint(Touch& t, Point p) {
    if (t.count == 3) {
        // The anchor is the centre before the shift, so the new fit starts from where the last one
        // was centred.
        const Point anchor = t.window[static_cast<std::size_t>(m_)];
        t.window[0] = t.window[1];
        t.window[1] = t.window[2];
        t.window[2] = p;
        FitCurve(t, &anchor);
    } else {
        t.window[static_cast<std::size_t>(t.count)] = p;
        ++t.count;
        if (t.count != 3) {
            return;
        }
        FitCurve(t, nullptr);
    }
    t.k = 0;
    t.walk = -1;
}

void PointSmoother::FitCurve(Touch& t, const Point* anchor) const {
    auto along = [](Point from, Point to, float f) {
        return Point{from.x + f * (to.x - from.x), from.y + f * (to.y - from.y)};
    };
    auto& w = t.window;
    const Point mid = along(w[0], w[2], 0.5f);
    // The middle point moves halfway toward the midpoint of its neighbours: (0,0), (10,10), (20,0)
    // make it (10,5).
    w[1] = along(mid, w[1], 0.5f);
    const Point wm = w[static_cast<std::size_t>(m_)];
    const Point next = w[static_cast<std::size_t>(m_ + 1)];
    if (anchor == nullptr) {
        // With no earlier centre, the history is a straight line from the centre halfway to the
        // next point.
        FillSegment(t, wm, along(wm, next, 0.5f), 0, n_);
        return;
    }
    auto& c = t.control;
    c[0] = along(*anchor, wm, 0.5f);
    c[1] = along(*anchor, wm, 0.75f);
    c[2] = wm;
    c[3] = along(wm, next, 0.25f);
    c[4] = along(wm, next, 0.5f);
    // The middle three control points are each pulled halfway toward the midpoint of their
    // neighbours, in this order, so c1 and c3 use the moved c2.
    c[2] = along(c[2], along(c[0], c[4], 0.5f), 0.5f);
    c[1] = along(c[1], along(c[0], c[2], 0.5f), 0.5f);
    c[3] = along(c[3], along(c[2], c[4], 0.5f), 0.5f);
    for (std::int32_t k = 0; k < 4; ++k) {
        FillSegment(t, c[static_cast<std::size_t>(k)], c[static_cast<std::size_t>(k + 1)], k * quarter_,
                    (k + 1) * quarter_);
    }
    // Samples past the four quarters, present when n_ is not a multiple of 4, repeat the last one.
    const Point last = t.history[static_cast<std::size_t>(4 * quarter_ - 1)];
    for (std::int32_t i = 4 * quarter_; i < n_; ++i) {
        t.history[static_cast<std::size_t>(i)] = last;
    }
}

void PointSmoother::FillSegment(Touch& t, Point from, Point to, std::int32_t s, std::int32_t e) const {
    const auto span = static_cast<float>(e - s);
    const float stepX = (to.x - from.x) / span;
    const float stepY = (to.y - from.y) / span;
    float px = from.x;
    float py = from.y;
    for (std::int32_t i = s; i <= e - 2; ++i) {
        // Adding 0.5 and truncating rounds non-negative coordinates to the nearest whole value;
        // the last sample takes `to` unrounded: from 0 to 8 over four samples gives 0, 2, 4 and 8.
        t.history[static_cast<std::size_t>(i)] = {std::trunc(px + 0.5f), std::trunc(py + 0.5f)};
        px += stepX;
        py += stepY;
    }
    t.history[static_cast<std::size_t>(e - 1)] = to;
}

void PointSmoother::AppendSubPoint(const SmoothedPoint& record) {
    const std::int32_t id = record.id;
    Touch& t = touches_[static_cast<std::size_t>(id)];
    LeaveActive(id);
    // The touch leaves the active list and appends to its own sub list, opening one on its first
    // sub point.
    if (t.slot > 0) {
        subLists_[static_cast<std::size_t>(t.slot - 1)].push_back(record);
    } else {
        subLists_.push_back({record});
        subOwners_.push_back(id);
        t.slot = static_cast<std::int32_t>(subLists_.size());
    }
    longestSubList_ = std::max(longestSubList_, subLists_[static_cast<std::size_t>(t.slot - 1)].size());
}

void PointSmoother::DropSubPoints(std::int32_t id) {
    Touch& t = touches_[static_cast<std::size_t>(id)];
    if (t.slot <= 0) {
        return;
    }
    const auto d = static_cast<std::size_t>(t.slot - 1);
    const std::size_t last = subLists_.size() - 1;
    // The last list is swapped into the freed place and its owner's slot is repointed, keeping
    // slots dense.
    if (d != last) {
        std::swap(subLists_[d], subLists_[last]);
        std::swap(subOwners_[d], subOwners_[last]);
        touches_[static_cast<std::size_t>(subOwners_[d])].slot = static_cast<std::int32_t>(d + 1);
    }
    subLists_.pop_back();
    subOwners_.pop_back();
    t.slot = 0;
}

void PointSmoother::MarkActive(std::int32_t id) {
    DropSubPoints(id);
    if (touches_[static_cast<std::size_t>(id)].slot == 0) {
        JoinActive(id);
    }
}

void PointSmoother::JoinActive(std::int32_t id) {
    active_.push_back(id);
    touches_[static_cast<std::size_t>(id)].slot = -static_cast<std::int32_t>(active_.size());
}

void PointSmoother::LeaveActive(std::int32_t id) {
    Touch& t = touches_[static_cast<std::size_t>(id)];
    if (t.slot >= 0) {
        return;
    }
    const auto p = static_cast<std::size_t>(-t.slot - 1);
    const std::int32_t moved = active_.back();
    // When the leaving touch is itself last, moved is that touch, and the slot set here is cleared
    // again below.
    active_[p] = moved;
    touches_[static_cast<std::size_t>(moved)].slot = -static_cast<std::int32_t>(p + 1);
    active_.pop_back();
    t.slot = 0;
}

std::vector<SmoothedFrame> PointSmoother::FlushSmoothedFrames() {
    if (balanced_) {
        return curves_.CurveFlushFrames();
    }
    std::vector<SmoothedFrame> frames(1);
    for (std::int32_t id : touched_) {
        frames[0].push_back(touches_[static_cast<std::size_t>(id)].out);
    }
    CollectSubFrames(frames);
    ResetSmootherFrame();
    return frames;
}

bool PointSmoother::CollectSubFrames(std::vector<SmoothedFrame>& frames) {
    if (subLists_.empty()) {
        return false;
    }
    for (std::size_t j = 0; j < longestSubList_; ++j) {
        SmoothedFrame frame;
        for (const auto& list : subLists_) {
            SmoothedPoint record;
            if (j < list.size()) {
                record = list[j];
            } else if (list.back().type != 2) {
                record = list.back();
            } else {
                continue;
            }
            touches_[static_cast<std::size_t>(record.id)].out = record;
            frame.push_back(record);
        }
        for (std::int32_t id : active_) {
            SmoothedPoint record = touches_[static_cast<std::size_t>(id)].out;
            // Active touches are held at their output in every sub frame; a down already went out
            // in the first frame, so here it repeats as a move.
            if (record.type == 0) {
                record.type = 1;
            }
            frame.push_back(record);
        }
        frames.push_back(std::move(frame));
    }
    return true;
}

void PointSmoother::ResetSmootherFrame() {
    longestSubList_ = 0;
    subLists_.clear();
    subOwners_.clear();
    active_.clear();
    touched_.clear();
    for (Touch& t : touches_) {
        t.slot = 0;
    }
}

}  // namespace KX_MT_Service
