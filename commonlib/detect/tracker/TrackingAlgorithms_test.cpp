/*
 * Tests the four tracking entry points and the Kuhn-Munkres pieces on small hand-built frames.
 * Stage writes the previous fingers into current, so that the PrepareFrame call inside each entry
 * point moves them into history, and puts the new blobs in place. TableCase replaces the frame's
 * cost function with a lookup by tag, which makes the greedy and optimal answers differ. The other
 * tests use the tracker's own cost and move limit.
 */
#include "commonlib/detect/tracker/TrackingAlgorithms.h"

#include <gtest/gtest.h>

#include <chrono>

namespace touchlib {
namespace {

using KX_MT_Service::TrackerSettings;

// A 4 by 4 box of area 16 centred on (x, y); the tag indexes the cost table.
CBlob BlobAt(float x, float y, std::int32_t tag = 0) {
    CBlob blob;
    blob.centerX = x;
    blob.centerY = y;
    blob.boxLeft = x - 2;
    blob.boxRight = x + 2;
    blob.boxTop = y - 2;
    blob.boxBottom = y + 2;
    blob.area = 16;
    blob.tag = tag;
    return blob;
}

// The prediction starts at the finger's own position, so costs against it depend only on where the
// blob lies.
CFinger FingerAt(float x, float y, std::int32_t id, std::int32_t tag = 0) {
    CFinger finger(BlobAt(x, y, tag));
    finger.id = id;
    finger.predictedX = x;
    finger.predictedY = y;
    finger.state = kFingerMoving;
    return finger;
}

// Costs by table: blob tag selects the row, the previous finger's tag the column.
float g_costs[4][4];
// Tags must stay within 0 to 3 to index the table.
float TableCost(const CFinger& previous, const CFinger& candidate, float) {
    return g_costs[candidate.tag][previous.tag];
}

struct Algorithm {
    const char* name;
    TrackingAlgorithm run;
};
// Tests loop over every entry, so each expectation must hold for all four algorithms.
const Algorithm kAlgorithms[] = {
    {"greedy", TrackGreedy},
    {"recursive", TrackRecursive},
    {"recursive_with_greedy", TrackRecursiveWithGreedy},
    {"km", TrackKm},
};

// A tracker whose previous frame holds `previous` and whose blob list is `blobs`.
void Stage(CBlobTracker& tracker, std::vector<CFinger> previous, std::vector<CBlob> blobs) {
    // PrepareFrame pushes current into history, so these fingers become Previous().
    tracker.Frame().current = std::move(previous);
    tracker.Frame().blobs = std::move(blobs);
}

// Move (6, -2) over interval 2 gives velocity 3 and a prediction of 106 + 3 and 98 - 1 with the
// smoothed move starting at zero; age becomes 3 + 1 and the state is copied.
TEST(TrackingAlgorithms, OneFingerOneBlobContinuesInEveryAlgorithm) {
    for (const Algorithm& algorithm : kAlgorithms) {
        CBlobTracker tracker;
        CFinger previous = FingerAt(100, 100, 7);
        previous.age = 3;
        Stage(tracker, {previous}, {BlobAt(106, 98)});
        tracker.Frame().frameInterval = 2;
        algorithm.run(tracker);

        const std::vector<CFinger>& current = tracker.Frame().current;
        ASSERT_EQ(current.size(), 1u) << algorithm.name;
        EXPECT_EQ(current[0].id, 7) << algorithm.name;
        EXPECT_EQ(current[0].age, 4);
        EXPECT_FLOAT_EQ(current[0].moveX, 6);
        EXPECT_FLOAT_EQ(current[0].moveY, -2);
        EXPECT_FLOAT_EQ(current[0].velocityX, 3);
        EXPECT_FLOAT_EQ(current[0].predictedX, 109);
        EXPECT_FLOAT_EQ(current[0].predictedY, 97);
        EXPECT_FLOAT_EQ(current[0].accumulatedX, 6);
        EXPECT_EQ(current[0].state, kFingerMoving);
    }
}

// Blob 0 lies 11 from finger 3, beyond the limit, so it starts a new finger predicted at its own
// centre; blob 1 lies 2 from finger 4 and continues it.
TEST(TrackingAlgorithms, BlobBeyondTheLimitIsNewInEveryAlgorithm) {
    for (const Algorithm& algorithm : kAlgorithms) {
        CBlobTracker tracker;
        tracker.SetMoveLimit(false, 0, 10);  // limit 100
        Stage(tracker, {FingerAt(0, 0, 3), FingerAt(50, 0, 4)}, {BlobAt(0, 11), BlobAt(52, 0)});
        algorithm.run(tracker);
        const std::vector<CFinger>& current = tracker.Frame().current;
        ASSERT_EQ(current.size(), 2u) << algorithm.name;
        EXPECT_EQ(current[0].id, kNewFingerId) << algorithm.name;
        EXPECT_FLOAT_EQ(current[0].predictedY, 11);
        EXPECT_EQ(current[1].id, 4) << algorithm.name;
    }
}

// With no previous fingers all 130 blobs are unmatched, and only the first 128 in blob order
// become fingers, the last of them at x 1270.
TEST(TrackingAlgorithms, NewFingersStopAtTheMaximumTouchCount) {
    for (const Algorithm& algorithm : kAlgorithms) {
        CBlobTracker tracker;
        std::vector<CBlob> blobs;
        for (int i = 0; i < 130; ++i) {
            blobs.push_back(BlobAt(static_cast<float>(10 * i), 0));
        }
        Stage(tracker, {}, blobs);
        algorithm.run(tracker);
        const std::vector<CFinger>& current = tracker.Frame().current;
        ASSERT_EQ(current.size(), 128u) << algorithm.name;
        EXPECT_FLOAT_EQ(current.back().centerX, 1270);
    }
}

class TableCase : public ::testing::Test {
protected:
    void SetUp() override {
        // Blobs A (tag 0), B (tag 1); previous P (tag 0), Q (tag 1).
        g_costs[0][0] = 1;
        g_costs[0][1] = 2;
        g_costs[1][0] = 3;
        g_costs[1][1] = 100;
    }
    // Both previous fingers and both blobs sit at (0, 0), so only the tags decide the costs.
    std::vector<std::int32_t> Run(TrackingAlgorithm algorithm, TrackerSettings settings = {}) {
        CBlobTracker tracker;
        tracker.SetTrackerSettings(settings);
        tracker.Frame().cost = TableCost;
        Stage(tracker, {FingerAt(0, 0, 20, 0), FingerAt(0, 0, 21, 1)}, {BlobAt(0, 0, 0), BlobAt(0, 0, 1)});
        algorithm(tracker);
        std::vector<std::int32_t> ids;
        for (const CFinger& f : tracker.Frame().current) {
            ids.push_back(f.id);
        }
        return ids;
    }
};

// Greedy takes A-P (1) and then B-Q (100), keeping ids 20 and 21 for a total of 101.
TEST_F(TableCase, GreedyTakesTheCheapestPairFirst) {
    EXPECT_EQ(Run(TrackGreedy), (std::vector<std::int32_t>{20, 21}));
}

// The swap A-Q plus B-P costs 5, so A continues 21 and B continues 20.
TEST_F(TableCase, KmAndRecursiveMinimiseTheTotal) {
    EXPECT_EQ(Run(TrackKm), (std::vector<std::int32_t>{21, 20}));
    EXPECT_EQ(Run(TrackRecursive), (std::vector<std::int32_t>{21, 20}));
}

// With the search off the greedy result stays. With a limit of 3, two blobs run the improvement,
// which finds the swap costing 5. With a limit of 2, the strict test of n below the limit fails.
TEST_F(TableCase, RecursiveWithGreedyImprovesOnlyWhenItsSearchRuns) {
    TrackerSettings off;
    off.max_blob_count_of_recursive = 0;
    EXPECT_EQ(Run(TrackRecursiveWithGreedy, off), (std::vector<std::int32_t>{20, 21}));
    TrackerSettings on;
    on.max_blob_count_of_recursive = 3;
    EXPECT_EQ(Run(TrackRecursiveWithGreedy, on), (std::vector<std::int32_t>{21, 20}));
    on.max_blob_count_of_recursive = 2;  // two blobs are not below 2
    EXPECT_EQ(Run(TrackRecursiveWithGreedy, on), (std::vector<std::int32_t>{20, 21}));
}

TEST(TrackingAlgorithms, RecursiveNeverRecordsCrossingPaths) {
    // Each previous finger is predicted at the other side, so the cheapest
    // assignment has crossing paths. With the check on it is never recorded;
    // the cheap one-pair assignment found on the way then prunes the costly
    // swapped pairs, and the second blob starts a new finger.
    for (bool check : {false, true}) {
        CBlobTracker tracker;
        TrackerSettings settings;
        settings.intersect_check = check;
        tracker.SetTrackerSettings(settings);
        CFinger left = FingerAt(0, 0, 1);
        left.predictedX = 10;
        left.predictedY = 10;
        CFinger right = FingerAt(10, 0, 2);
        right.predictedX = 0;
        right.predictedY = 10;
        Stage(tracker, {left, right}, {BlobAt(9, 10), BlobAt(1, 10)});
        TrackRecursive(tracker);
        ASSERT_EQ(tracker.Frame().current.size(), 2u);
        EXPECT_EQ(tracker.Frame().current[0].id, 1);
        // Blob 0 lies beside the left finger's prediction and blob 1 beside the right finger's, so
        // without the check both continue; with the check the crossing second pair is never
        // recorded.
        EXPECT_EQ(tracker.Frame().current[1].id, check ? kNewFingerId : 2);
    }
}

// Three blobs against two fingers put the fingers on rows; two blobs against three fingers put the
// blobs on rows.
TEST(KuhnMunkres, MatrixRowsAreTheSmallerSet) {
    CBlobTracker tracker;
    const std::vector<CFinger> two{FingerAt(0, 0, 0), FingerAt(10, 0, 1)};
    const std::vector<CFinger> three{CFinger(BlobAt(0, 1)), CFinger(BlobAt(10, 1)), CFinger(BlobAt(20, 1))};
    const WeightMatrix blobsWide = BuildWeightMatrix(tracker.Frame(), three, two);
    EXPECT_TRUE(blobsWide.rowsArePrevious);
    EXPECT_EQ(blobsWide.rows, 2u);
    EXPECT_EQ(blobsWide.columns, 3u);
    EXPECT_EQ(blobsWide.At(1, 2), -101);  // cost 10 * 10 + 1

    const std::vector<CFinger> prevThree{FingerAt(0, 0, 0), FingerAt(10, 0, 1), FingerAt(20, 0, 2)};
    const std::vector<CFinger> blobsTwo{CFinger(BlobAt(20, 0.5f)), CFinger(BlobAt(0, 1))};
    const WeightMatrix fingersWide = BuildWeightMatrix(tracker.Frame(), blobsTwo, prevThree);
    EXPECT_FALSE(fingersWide.rowsArePrevious);
    EXPECT_EQ(fingersWide.rows, 2u);
    EXPECT_EQ(fingersWide.At(0, 2), 0);  // cost 0.25 rounds to 0
    EXPECT_EQ(fingersWide.At(1, 1), -101);
    // Blob (20, 0.5) takes finger 2 at weight 0 and blob (0, 1) takes finger 0, the largest total.
    const MatchResult result = KmMatch(tracker.Frame(), blobsTwo, prevThree);
    EXPECT_EQ(result.match, (std::vector<std::int32_t>{2, 0}));
    EXPECT_EQ(result.count, 2);
}

TEST(KuhnMunkres, ForbiddenPairsAndTheReverseRun) {
    // Both rows can only use column 0. The forward run gives it to row 0
    // (weight -5) and fails row 1; the reverse run gives it to row 1 (-1),
    // whose larger sum wins.
    WeightMatrix m;
    m.rows = 2;
    m.columns = 2;
    m.weights = {-5, kForbiddenWeight, -1, kForbiddenWeight};
    EXPECT_EQ(KuhnMunkres(m), (std::vector<std::int32_t>{1, -1}));
    m.weights = {-1, kForbiddenWeight, -5, kForbiddenWeight};
    EXPECT_EQ(KuhnMunkres(m), (std::vector<std::int32_t>{0, -1}));
    // With every weight forbidden both runs fail every row, so every column stays -1.
    m.weights = {kForbiddenWeight, kForbiddenWeight, kForbiddenWeight, kForbiddenWeight};
    EXPECT_EQ(KuhnMunkres(m), (std::vector<std::int32_t>{-1, -1}));
}

TEST(KuhnMunkres, MatchesABruteForceOptimumOnSmallMatrices) {
    // A fixed pseudo-random family of 3 x 4 matrices against all assignments.
    std::uint32_t seed = 12345;
    // A fixed-seed linear congruential generator, so every run sees the same 200 matrices, with
    // weights from 0 down to -49.
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<std::int64_t>((seed >> 16) % 50);
    };
    for (int round = 0; round < 200; ++round) {
        WeightMatrix m;
        m.rows = 3;
        m.columns = 4;
        for (int k = 0; k < 12; ++k) {
            m.weights.push_back(-next());
        }
        // Brute force over every injective assignment of the three rows to the four columns.
        std::int64_t best = std::numeric_limits<std::int64_t>::min();
        for (std::size_t a = 0; a < 4; ++a) {
            for (std::size_t b = 0; b < 4; ++b) {
                for (std::size_t c = 0; c < 4; ++c) {
                    if (a != b && b != c && a != c) {
                        best = std::max(best, m.At(0, a) + m.At(1, b) + m.At(2, c));
                    }
                }
            }
        }
        const std::vector<std::int32_t> columns = KuhnMunkres(m);
        std::int64_t sum = 0;
        int matched = 0;
        for (std::size_t j = 0; j < columns.size(); ++j) {
            if (columns[j] >= 0) {
                sum += m.At(static_cast<std::size_t>(columns[j]), j);
                ++matched;
            }
        }
        // Every pair is allowed, so Kuhn-Munkres must match all three rows and reach the
        // brute-force sum.
        EXPECT_EQ(matched, 3);
        EXPECT_EQ(sum, best) << "round " << round;
    }
}

// Twenty-five frames exceed the history cap, so the history must fill to kHistoryLimit and stay
// there.
TEST(TrackingAlgorithms, HistoryHoldsAtMostTenLists) {
    CBlobTracker tracker;
    for (int frame = 0; frame < 25; ++frame) {
        tracker.Frame().blobs = {BlobAt(static_cast<float>(frame), 0)};
        TrackKm(tracker);
        EXPECT_LE(tracker.Frame().history.size(), TrackingFrame::kHistoryLimit);
    }
    EXPECT_EQ(tracker.Frame().history.size(), TrackingFrame::kHistoryLimit);
}

TEST(TrackingAlgorithms, ExhaustiveSearchesStayBoundedOnAWorstCaseFrame) {
    // 128 previous fingers and 128 blobs, every pair within the limit: the
    // unbounded search would never end.
    std::vector<CFinger> previous;
    std::vector<CBlob> blobs;
    for (int i = 0; i < 128; ++i) {
        // A 16 by 8 grid one unit apart, with each blob 0.25 to the right of its own finger, so
        // identity is the expected pairing.
        previous.push_back(FingerAt(static_cast<float>(i % 16), static_cast<float>(i / 16), i));
        blobs.push_back(BlobAt(static_cast<float>(i % 16) + 0.25f, static_cast<float>(i / 16)));
    }
    TrackerSettings settings;
    settings.max_blob_count_of_recursive = 1000;
    settings.intersect_check = true;
    for (TrackingAlgorithm algorithm : {TrackRecursive, TrackRecursiveWithGreedy}) {
        CBlobTracker tracker;
        tracker.SetTrackerSettings(settings);
        tracker.SetMoveLimit(false, 0, 0);
        Stage(tracker, previous, blobs);
        // The clock only guards against a search that ignores its budget; the work itself is
        // stopped by the budget.
        const auto start = std::chrono::steady_clock::now();
        algorithm(tracker);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_LT(elapsed, std::chrono::seconds(20));
        const std::vector<CFinger>& current = tracker.Frame().current;
        ASSERT_EQ(current.size(), 128u);
        for (std::size_t i = 0; i < current.size(); ++i) {
            // Whatever path the budget forces, each blob must keep the id of the finger it sits
            // beside.
            EXPECT_EQ(current[i].id, static_cast<std::int32_t>(i));
        }
    }
}

}  // namespace
}  // namespace touchlib
