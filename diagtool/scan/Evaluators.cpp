/*
 * Scores a frame's last light table by walking every LED of side X, then side Y, and subtracting a
 * per-LED cost from kFullScore. The walk stops once the score has fallen to zero. The Score
 * template owns the walk and the pass test, while ScoreWeakReceivers and ScoreDarkEmitters each
 * supply only the cost of one LED. Samples sit per LED and receiver, with all Y samples after the
 * X ones, which Sides records as each side's base. Models that are not max-light, and empty
 * tables, keep full marks.
 */
#include "diagtool/scan/Evaluators.h"

#include <string>

namespace scopewell {

namespace {

// One side's geometry; base is the index of its first sample, which for Y is ledCntX * axisCntX,
// e.g. 100 * 3 = 300.
struct Side {
    int leds;
    int receivers;
    int step;
    std::size_t base;
};

// The sides in scoring order: X, then Y.
std::vector<Side> Sides(const KX_MT_Service::HardwareProperty& p) {
    return {{p.ledCntX, p.axisCntX, p.offsetX, 0},
            {p.ledCntY, p.axisCntY, p.offsetY, static_cast<std::size_t>(p.ledCntX) * p.axisCntX}};
}

// Receiver k of LED j looks at LED position (k - receivers / 2) * step + j.
bool InRange(const Side& side, int j, int k) {
    // Example: with 3 receivers and step 2, receiver 0 of LED 0 looks at (0 - 1) * 2 + 0 = -2, so
    // it is out of range and costs nothing.
    const int p = (k - side.receivers / 2) * side.step + j;
    return p >= 0 && p < side.leds;
}

std::int32_t SampleAt(const ScoreInput& input, const Side& side, int j, int k) {
    const std::size_t index = side.base + static_cast<std::size_t>(j) * side.receivers + k;
    // An index past the end of the table reads as 0, which the evaluators treat as an unlit
    // receiver.
    return index < input.samples.size() ? input.samples[index] : 0;
}

template <typename CostOfLed>
Verdict Score(const ScoreInput& input, int allowedLoss, CostOfLed cost) {
    Verdict verdict;
    if (!input.maxLightModel || input.samples.empty()) return verdict;
    float s = static_cast<float>(kFullScore);
    bool stopped = false;
    for (const Side& side : Sides(input.property)) {
        for (int j = 0; j < side.leds && !stopped; ++j) {
            // Checked before each LED's cost, so the last cost taken may push s below zero before
            // the clamp; once stopped, the Y side's loop is skipped too.
            if (s <= 0.0f) {
                s = 0.0f;
                stopped = true;
                break;
            }
            s -= cost(side, j);
        }
    }
    verdict.score = static_cast<int>(s);
    // E.g. with allowedLoss 12, a score of 1441 has lost 12 and passes, while 1440 fails.
    verdict.passed = kFullScore - verdict.score <= allowedLoss;
    return verdict;
}

}  // namespace

Verdict ScoreWeakReceivers(const ScoreInput& input, float thresholdFactor, int allowedLoss, float scale) {
    // Both thresholds are scaled alike; a sample below t0 costs 1, and one from t0 up to below t1
    // costs 0.5.
    const int t1 = static_cast<int>(thresholdFactor * scale);
    const int t0 = static_cast<int>(static_cast<float>(input.lightThreshold) * scale);
    return Score(input, allowedLoss, [&](const Side& side, int j) {
        float cost = 0.0f;
        for (int k = 0; k < side.receivers; ++k) {
            if (!InRange(side, j, k)) continue;
            const std::int32_t v = SampleAt(input, side, j, k);
            if (v < t0) {
                cost += 1.0f;
            } else if (v < t1) {
                cost += 0.5f;
            }
        }
        return cost;
    });
}

Verdict ScoreDarkEmitters(const ScoreInput& input, int allowedLoss, float scale) {
    const int t0 = static_cast<int>(static_cast<float>(input.lightThreshold) * scale);
    return Score(input, allowedLoss, [&](const Side& side, int j) {
        for (int k = 0; k < side.receivers; ++k) {
            // One receiver in range at or above t0 makes the LED cost nothing; an LED with no
            // receiver in range falls through and costs a full point.
            if (InRange(side, j, k) && SampleAt(input, side, j, k) >= t0) return 0.0f;
        }
        return 1.0f;
    });
}

bool JudgesEmitters(const std::string& serial) {
    // Only the first two characters are compared, each in either case; a serial shorter than two
    // characters never qualifies.
    return serial.size() >= 2 && (serial[0] == 'r' || serial[0] == 'R') && (serial[1] == 'v' || serial[1] == 'V');
}

}  // namespace scopewell
