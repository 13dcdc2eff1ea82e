/*
 * Tests the evaluators on a lit 100 by 60 frame with three receivers per LED, two positions apart,
 * where every sample starts far above any threshold. Each case darkens chosen samples, then checks
 * the score and the pass at an allowed loss of 12 points. The cases cover half-point costs,
 * out-of-range receivers, models that are not max-light, empty tables, the stop at zero, dark
 * emitters and the serial prefix.
 */
#include "diagtool/scan/Evaluators.h"

#include <gtest/gtest.h>

namespace scopewell {
namespace {

// 100 x 60 LEDs, 3 receivers per LED 2 positions apart, every receiver lit.
ScoreInput LitFrame() {
    ScoreInput input;
    input.property.ledCntX = 100;
    input.property.ledCntY = 60;
    input.property.axisCntX = 3;
    input.property.axisCntY = 3;
    input.property.offsetX = 2;
    input.property.offsetY = 2;
    // X samples take indices 0 to 299 and Y samples 300 to 479.
    input.samples.assign(100 * 3 + 60 * 3, 150);
    input.maxLightModel = true;
    return input;
}

std::size_t XSample(int led, int receiver) { return static_cast<std::size_t>(led) * 3 + receiver; }

TEST(EvaluatorsTest, WeakReceiversCostAPointBelowTheThresholdAndHalfBelowTheFactor) {
    struct Case {
        int receivers;
        int value;
        int score;
        bool passed;
    };
    // E.g. 24 receivers at 12 lie between the threshold 8 and the factor 20 and cost 0.5 each,
    // losing 12 and passing; 26 lose 13 and fail; 20 costs nothing, while 8 equals the threshold
    // and costs half.
    const Case cases[] = {{0, 0, 1453, true}, {25, 5, 1428, false}, {24, 12, 1441, true}, {26, 12, 1440, false},
                          {12, 7, 1441, true}, {4, 19, 1451, true}, {4, 20, 1453, true}, {4, 8, 1451, true}};
    for (const Case& c : cases) {
        ScoreInput input = LitFrame();
        // Middle receivers of LEDs 10 onwards: always in range.
        for (int i = 0; i < c.receivers; ++i) input.samples[XSample(10 + i, 1)] = c.value;
        const Verdict verdict = ScoreWeakReceivers(input, 20.0f, 12);
        EXPECT_EQ(verdict.score, c.score) << c.receivers << " at " << c.value;
        EXPECT_EQ(verdict.passed, c.passed) << c.receivers << " at " << c.value;
    }
}

TEST(EvaluatorsTest, ReceiversOutOfRangeAndOtherModelsCostNothing) {
    ScoreInput input = LitFrame();
    // LED 0's first receiver looks at position -2, LED 99's last at 101 (X); Y likewise.
    input.samples[XSample(0, 0)] = 0;
    input.samples[XSample(99, 2)] = 0;
    // The last receiver of Y LED 59 looks at (2 - 1) * 2 + 59 = 61, past the 60 Y LEDs.
    input.samples[300 + 59 * 3 + 2] = 0;
    EXPECT_EQ(ScoreWeakReceivers(input, 20.0f, 12).score, 1453);
    // Receiver 1 of Y LED 0 looks at position 0, inside the frame.
    input.samples[300 + 0 * 3 + 1] = 0;  // a Y receiver in range
    EXPECT_EQ(ScoreWeakReceivers(input, 20.0f, 12).score, 1452);

    ScoreInput dark = LitFrame();
    dark.samples.assign(dark.samples.size(), 0);
    dark.maxLightModel = false;
    // The frame is fully dark, yet the score stays full because the model is not max-light.
    EXPECT_EQ(ScoreWeakReceivers(dark, 20.0f, 12).score, 1453);
    EXPECT_TRUE(ScoreDarkEmitters(dark, 12).passed);
    dark.maxLightModel = true;
    dark.samples.clear();
    EXPECT_EQ(ScoreWeakReceivers(dark, 20.0f, 12).score, 1453);
}

TEST(EvaluatorsTest, ScoringStopsAtZero) {
    ScoreInput input = LitFrame();
    input.property.ledCntX = 1000;
    // Most X LEDs now cost 3 points each, so the 1453 points run out within the first few hundred
    // LEDs and the score is clamped at 0.
    input.samples.assign(1000 * 3 + 60 * 3, 0);
    const Verdict verdict = ScoreWeakReceivers(input, 20.0f, 12);
    EXPECT_EQ(verdict.score, 0);
    EXPECT_FALSE(verdict.passed);
}

TEST(EvaluatorsTest, DarkEmittersCountLedsWithNoLitReceiver) {
    // 12 dark LEDs lose 12 points and pass; 13 lose 13 and fail.
    for (const auto& [dark, score, passed] : {std::tuple{12, 1441, true}, std::tuple{13, 1440, false}}) {
        ScoreInput input = LitFrame();
        for (int led = 20; led < 20 + dark; ++led) {
            for (int k = 0; k < 3; ++k) input.samples[XSample(led, k)] = 7;
        }
        // One lit receiver keeps an LED from counting as dark; weak ones do not matter.
        input.samples[XSample(50, 0)] = 0;
        // 8 equals the default light threshold, so this receiver counts as lit.
        input.samples[XSample(50, 2)] = 8;
        const Verdict verdict = ScoreDarkEmitters(input, 12);
        EXPECT_EQ(verdict.score, score) << dark;
        EXPECT_EQ(verdict.passed, passed) << dark;
    }
    // An LED with no receiver (none in range) counts as dark.
    ScoreInput input = LitFrame();
    // With no X receivers both X LEDs count as dark, 1453 - 2 = 1451; the Y base becomes 2 * 0 =
    // 0, so 180 samples cover Y alone.
    input.property.ledCntX = 2;
    input.property.axisCntX = 0;
    input.samples.assign(60 * 3, 150);
    EXPECT_EQ(ScoreDarkEmitters(input, 12).score, 1451);
}

TEST(EvaluatorsTest, SerialsBeginningWithRvAreJudgedByTheirEmitters) {
    EXPECT_TRUE(JudgesEmitters("rv1234ab"));
    EXPECT_TRUE(JudgesEmitters("RV1234AB"));
    EXPECT_TRUE(JudgesEmitters("Rv"));
    EXPECT_FALSE(JudgesEmitters("r"));
    EXPECT_FALSE(JudgesEmitters("xrv123"));
    EXPECT_FALSE(JudgesEmitters("KX0000000001"));
}

}  // namespace
}  // namespace scopewell
