/*
 * Filters each touch id from its down onward: every move and up is either let through, becoming
 * the held position, or replaced by the held position. Filter tracks a smoothed speed from the raw
 * steps. Decide chooses by distance from the held position, the click window, speed and box cover,
 * moving the id through phases 0, 1 and 2.
 */
#include "commonlib/detect/output/filter/AntiJitterFilter.h"

#include <cmath>

namespace KX_MT_Service {

namespace {

// A covers B at ratio r when B's centre lies in A's box scaled by r.
bool Covers(float ax, float ay, float aw, float ah, float bx, float by, double r) {
    // With a box 40 wide at ratio 0.5, B's centre must lie within 10 of A's on each axis.
    return std::fabs(bx - ax) <= aw * r / 2 && std::fabs(by - ay) <= ah * r / 2;
}

}  // namespace

void AntiJitterFilter::Configure(const ParserSettings::AntiJitter& settings) {
    std::lock_guard<std::mutex> guard(lock_);
    settings_ = settings;
}

bool AntiJitterFilter::Tracks(std::int32_t id) const {
    std::lock_guard<std::mutex> guard(lock_);
    return states_.count(id) != 0;
}

void AntiJitterFilter::Filter(std::int32_t id, std::int32_t type, float& x, float& y, float w, float h) {
    std::lock_guard<std::mutex> guard(lock_);
    // While the filter is off, no state is made or dropped, so an id downed then still moves
    // unfiltered after the filter is turned on.
    if (!settings_.use) {
        return;
    }
    const auto now = static_cast<std::int64_t>(clock_.NowMs());
    if (type == 0) {
        // A down starts a new touch; a state left by a lost up would hold it at
        // the old touch's position.
        State state;
        state.x = x;
        state.y = y;
        state.w = w;
        state.h = h;
        state.downTime = now;
        state.lastX = x;
        state.lastY = y;
        states_.insert_or_assign(id, state);
        return;
    }
    if (type != 1 && type != 2) {
        return;
    }
    auto found = states_.find(id);
    if (found == states_.end()) {
        return;
    }
    State& state = found->second;
    // Movement is summed from the previous raw point, while Decide measures from the held point.
    state.sumDx += std::fabs(x - state.lastX);
    state.sumDy += std::fabs(y - state.lastY);
    state.time += frameStep_;
    state.lastX = x;
    state.lastY = y;
    if (state.time >= settings_.interval_of_speed && state.time > 0) {
        // The new speed averages the interval's speed with the old one: from 0, 500 in one step of
        // 1 gives 250, and a following step of 10 gives 130. The time > 0 check keeps an interval
        // of 0 from dividing by zero.
        state.speedX = (state.sumDx / state.time + state.speedX) / 2;
        state.speedY = (state.sumDy / state.time + state.speedY) / 2;
        state.sumDx = 0;
        state.sumDy = 0;
        state.time = 0;
    }
    if (Decide(state, x, y, w, h, now)) {
        state.x = x;
        state.y = y;
    } else {
        x = state.x;
        y = state.y;
    }
    // An up is filtered like a move before its state ends, so it may leave at the held position.
    if (type == 2) {
        states_.erase(found);
    }
}

// True for "move", false for "hold".
bool AntiJitterFilter::Decide(State& s, float x, float y, float w, float h, std::int64_t now) const {
    const auto& c = settings_;
    const float dx = std::fabs(x - s.x);
    const float dy = std::fabs(y - s.y);
    auto neitherCovers = [&](double ratio) {
        return !Covers(s.x, s.y, s.w, s.h, x, y, ratio) && !Covers(x, y, w, h, s.x, s.y, ratio);
    };
    // Distance is measured from the held point. A far point still inside the click window and
    // click distance is held, so a tap does not slide.
    if (dx >= c.distance_to_move || dy >= c.distance_to_move) {
        if (s.phase == 0 && now - s.downTime <= c.wait_time_of_click && dx <= c.distance_to_click &&
            dy <= c.distance_to_click) {
            return false;
        }
        s.phase = 1;
        return true;
    }
    switch (s.phase) {
    case 0:
        if (now - s.downTime < c.wait_time_of_init) {
            return false;
        }
        s.phase = 2;
        s.phaseTime = now;
        return false;
    case 1:
        if (s.speedX >= c.speed_of_move || s.speedY >= c.speed_of_move) {
            return true;
        }
        if (s.speedX <= c.speed_of_immove && s.speedY <= c.speed_of_immove) {
            s.phase = 2;
            s.phaseTime = now;
            return false;
        }
        // Between the two speed thresholds, the point moves only once neither box covers the other
        // at the keep ratio.
        return neitherCovers(c.cover_ratio_to_keep_moving);
    default:
        if (s.speedX >= c.speed_of_move || s.speedY >= c.speed_of_move) {
            s.phase = 1;
            return true;
        }
        if (neitherCovers(c.cover_ratio_to_start_moving)) {
            s.phase = 1;
            return true;
        }
        // For interval_of_immove after turning still, a point outside the keep cover moves without
        // leaving phase 2; after that it is held.
        if (now - s.phaseTime < c.interval_of_immove) {
            return neitherCovers(c.cover_ratio_to_keep_moving);
        }
        return false;
    }
}

}  // namespace KX_MT_Service
