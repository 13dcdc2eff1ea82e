#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/clock/FakeClock.h"
#include "service/gesture/config/GestureThresholds.h"
#include "service/gesture/manager/GestureEventEmitter.h"
#include "service/gesture/manager/TouchManager.h"
#include "service/gesture/vocabulary/GestureVocabulary.h"

namespace KX_MT_Service::gesture_testing {

// One delivered gesture: name, parameters, keep flag, and the delivery time in
// milliseconds since the test started.
struct Delivered {
    std::string name;
    std::vector<double> params;
    int keep = 0;
    std::uint64_t at = 0;

    bool operator==(const Delivered&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Delivered& d) {
    out << d.name << "(";
    for (std::size_t i = 0; i < d.params.size(); ++i) {
        out << (i ? "," : "") << d.params[i];
    }
    return out << ")" << (d.keep ? " keep" : "") << " @" << d.at;
}

// The kinds of a point record, short, for scripts of points.
inline constexpr int D = kTouchDown;
inline constexpr int M = kTouchMove;
inline constexpr int U = kTouchUp;

// One point record fed at a time (ms since the start).
struct ScriptedPoint {
    std::uint64_t at;
    int kind;
    int id;
    int x;
    int y;
    int w = 100;
    int h = 100;
};

// A touch manager and its emitter on a fake clock; the emitter is stepped every
// millisecond as its worker would be.
class GestureRig {
public:
    // Without `enable` the manager stays created but not enabled: no state and no sink.
    explicit GestureRig(bool enable = true) : emitter(thresholds, clock), manager(emitter, thresholds, clock) {
        start_ = clock.NowMs();
        if (enable) {
            manager.Enable([this](const GestureRecord& record) {
                delivered.push_back(
                    {GestureCodeName(record.code), record.params, record.keep, clock.NowMs() - start_});
            });
        }
    }

    std::uint64_t Now() const { return clock.NowMs() - start_; }

    // Steps the emitter at every millisecond before `at`, then moves the clock to `at`.
    void AdvanceTo(std::uint64_t at) {
        while (Now() < at) {
            emitter.Step();
            clock.AdvanceMs(1);
        }
    }

    bool Feed(const ScriptedPoint& point) {
        AdvanceTo(point.at);
        const bool answer = manager.HandleTouch(point.kind, static_cast<std::int16_t>(point.id), point.x, point.y,
                                                point.w, point.h);
        emitter.Step();
        return answer;
    }

    void Run(const std::vector<ScriptedPoint>& script, std::uint64_t until) {
        for (const ScriptedPoint& point : script) {
            Feed(point);
        }
        AdvanceTo(until);
        emitter.Step();
    }

    platform::FakeClock clock;
    GestureThresholds thresholds;
    GestureEventEmitter emitter;
    TouchManager manager;
    std::vector<Delivered> delivered;

private:
    std::uint64_t start_ = 0;
};

}  // namespace KX_MT_Service::gesture_testing
