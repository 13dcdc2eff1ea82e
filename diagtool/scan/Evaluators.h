#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commonlib/device/FrameRecords.h"

namespace scopewell {

// Full marks of a frame whose light paths all carry light.
constexpr int kFullScore = 1453;

// What the evaluators judge: the frame's geometry and the samples (one per
// LED and receiver, X LEDs first) of the last table recorded.
struct ScoreInput {
    KX_MT_Service::HardwareProperty property;
    std::vector<std::int32_t> samples;
    int lightThreshold = 8;
    bool maxLightModel = false;
};

struct Verdict {
    int score = kFullScore;
    bool passed = true;  // the score lost at most the allowed loss
};

// Every receiver in range below the light threshold costs a point, one below
// `thresholdFactor` half a point.
Verdict ScoreWeakReceivers(const ScoreInput& input, float thresholdFactor, int allowedLoss, float scale = 1.0f);
// Every LED none of whose receivers in range reaches the light threshold costs a point.
Verdict ScoreDarkEmitters(const ScoreInput& input, int allowedLoss, float scale = 1.0f);

// Frames whose serial begins with "rv" (any case) are judged by their emitters.
bool JudgesEmitters(const std::string& serial);

}  // namespace scopewell
