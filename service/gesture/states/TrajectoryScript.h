#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "service/gesture/manager/TouchContext.h"
#include "service/gesture/testing/GestureRecorder.h"

namespace KX_MT_Service::gesture_testing {

inline constexpr double kDegree = std::numbers::pi / 180.0;

// Builds point scripts for the gesture rig: fingers go down, move along
// generated paths at a fixed frame period and lift where they last were.
class TrajectoryScript {
public:
    TrajectoryScript& At(std::uint64_t at) {
        now_ = at;
        return *this;
    }
    TrajectoryScript& Wait(std::uint64_t ms) {
        now_ += ms;
        return *this;
    }
    TrajectoryScript& Down(int id, int x, int y) {
        where_[id] = {x, y};
        points_.push_back({now_, kTouchDown, id, x, y});
        return *this;
    }
    TrajectoryScript& Move(int id, int x, int y) {
        where_[id] = {x, y};
        points_.push_back({now_, kTouchMove, id, x, y});
        return *this;
    }
    TrajectoryScript& Up(int id) {
        const auto [x, y] = where_[id];
        points_.push_back({now_, kTouchUp, id, x, y});
        where_.erase(id);
        return *this;
    }
    TrajectoryScript& FrameEnd() {
        points_.push_back({now_, kTouchFrameEnd, 0, 0, 0});
        return *this;
    }

    // Finger `id` circles (cx, cy) at `radius`, from `fromDeg` in steps of
    // `stepDeg` (positive turns clockwise on the screen, y pointing down).
    TrajectoryScript& Circle(int id, int cx, int cy, int radius, double fromDeg, double stepDeg, int steps,
                             std::uint64_t period) {
        for (int i = 1; i <= steps; ++i) {
            now_ += period;
            const double angle = (fromDeg + i * stepDeg) * std::numbers::pi / 180.0;
            Move(id, static_cast<int>(std::lround(cx + radius * std::cos(angle))),
                 static_cast<int>(std::lround(cy + radius * std::sin(angle))));
        }
        return *this;
    }

    // Every frame each finger moves by its own (dx, dy), one after the other.
    TrajectoryScript& Translate(const std::map<int, std::pair<int, int>>& steps, int frames, std::uint64_t period,
                                bool frameEnds = false) {
        for (int i = 0; i < frames; ++i) {
            now_ += period;
            for (const auto& [id, step] : steps) {
                const auto [x, y] = where_[id];
                Move(id, x + step.first, y + step.second);
            }
            if (frameEnds) {
                FrameEnd();
            }
        }
        return *this;
    }

    // The fingers move towards (negative `step`) or away from (cx, cy) by
    // `step` units per frame along the line from the centre.
    TrajectoryScript& Radial(const std::vector<int>& ids, int cx, int cy, double step, int frames, std::uint64_t period,
                             bool frameEnds = false) {
        for (int i = 0; i < frames; ++i) {
            now_ += period;
            for (int id : ids) {
                const auto [x, y] = where_[id];
                const double dx = x - cx;
                const double dy = y - cy;
                const double length = std::hypot(dx, dy);
                Move(id, static_cast<int>(std::lround(x + step * dx / length)),
                     static_cast<int>(std::lround(y + step * dy / length)));
            }
            if (frameEnds) {
                FrameEnd();
            }
        }
        return *this;
    }

    std::pair<int, int> Where(int id) const { return where_.at(id); }
    std::uint64_t Now() const { return now_; }
    const std::vector<ScriptedPoint>& Points() const { return points_; }

private:
    std::uint64_t now_ = 0;
    std::map<int, std::pair<int, int>> where_;
    std::vector<ScriptedPoint> points_;
};

// Names of the delivered gestures, without those listed in `skip`.
inline std::vector<std::string> NamesOf(const std::vector<Delivered>& delivered,
                                        const std::vector<std::string>& skip = {"primarymove"}) {
    std::vector<std::string> names;
    for (const Delivered& d : delivered) {
        bool skipped = false;
        for (const std::string& s : skip) {
            skipped = skipped || d.name == s;
        }
        if (!skipped) {
            names.push_back(d.name);
        }
    }
    return names;
}

inline std::vector<Delivered> Only(const std::vector<Delivered>& delivered, const std::string& name) {
    std::vector<Delivered> found;
    for (const Delivered& d : delivered) {
        if (d.name == name) {
            found.push_back(d);
        }
    }
    return found;
}

// The gestures a fresh rig delivers for `script`, run until `after` ms past its
// last point.
inline std::vector<Delivered> Play(const TrajectoryScript& script, std::uint64_t after = 500) {
    GestureRig rig;
    rig.Run(script.Points(), script.Now() + after);
    return rig.delivered;
}

}  // namespace KX_MT_Service::gesture_testing
