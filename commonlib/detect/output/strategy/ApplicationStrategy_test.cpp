/*
 * Checks ApplicationStrategy with a name callback that records each point it is asked about and
 * answers with `answer`, and a change callback that records each algorithm code sent on. The
 * fixture maps paint to 5 and viewer to 1, with 4 as the default.
 */
#include "commonlib/detect/output/strategy/ApplicationStrategy.h"

#include <gtest/gtest.h>

#include <vector>

namespace KX_MT_Service {
namespace {

class StrategyTest : public ::testing::Test {
protected:
    StrategyTest() {
        strategy.Configure(true, [this](std::int32_t x, std::int32_t y) {
            asked.push_back({x, y});
            return answer;
        }, {{"paint", 5}, {"viewer", 1}}, 4);
        // Configure has already sent the default 4; clearing it leaves only the switches a test
        // causes.
        changes.clear();
    }

    std::vector<std::int32_t> changes;
    std::vector<std::pair<std::int32_t, std::int32_t>> asked;
    std::string answer = "Paint";
    // Declared after the vectors its callback writes, so those exist before the strategy is built.
    ApplicationStrategy strategy{[this](std::int32_t code) { changes.push_back(code); }};
};

TEST_F(StrategyTest, ConfigureTellsTheSmootherItsDefault) {
    ApplicationStrategy fresh{[this](std::int32_t code) { changes.push_back(code); }};
    fresh.Configure(true, nullptr, {}, 3);
    EXPECT_EQ(changes, std::vector<std::int32_t>{3});
    EXPECT_EQ(fresh.CurrentAlgorithm(), 3);
}

TEST_F(StrategyTest, SwitchOffAsksNothing) {
    strategy.Configure(false, [this](std::int32_t, std::int32_t) {
        asked.push_back({0, 0});
        return answer;
    }, {{"paint", 5}}, 4);
    strategy.OnPoint(1, 0, 10, 10);
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(changes.empty());
}

// The point 100.9, 200.2 is truncated to 100, 200, and "Paint", lowered, matches "paint".
TEST_F(StrategyTest, FirstDownAsksWithTruncatedPointAndMixedCaseMatches) {
    strategy.OnPoint(1, 0, 100.9f, 200.2f);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(100, 200));
    EXPECT_EQ(changes, std::vector<std::int32_t>{5});
    // A second finger does not ask, even over another application.
    answer = "viewer";
    strategy.OnPoint(2, 0, 5, 5);
    strategy.OnPoint(1, 1, 5, 5);
    EXPECT_EQ(asked.size(), 1u);
}

// A later down over the same application asks again but sends no change; an unmapped name sends
// the default 4.
TEST_F(StrategyTest, SameApplicationAgainDoesNotSwitchAndUnmappedGoesToDefault) {
    strategy.OnPoint(1, 0, 1, 1);
    strategy.OnPoint(1, 2, 1, 1);
    strategy.OnPoint(1, 0, 1, 1);
    strategy.OnPoint(1, 2, 1, 1);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(changes, std::vector<std::int32_t>{5});
    answer = "Editor";
    strategy.OnPoint(3, 0, 1, 1);
    EXPECT_EQ(changes, (std::vector<std::int32_t>{5, 4}));
    EXPECT_EQ(strategy.CurrentAlgorithm(), 4);
}

// The lost up leaves id 1 listed. The next down erases it, finds the list empty and asks again, so
// one id stays listed.
TEST_F(StrategyTest, ADownOfAStillListedIdAsksAgain) {
    strategy.OnPoint(1, 0, 1, 1);  // its up is lost
    answer = "viewer";
    strategy.OnPoint(1, 0, 1, 1);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(changes, (std::vector<std::int32_t>{5, 1}));
    EXPECT_EQ(strategy.ActiveCount(), 1u);
}

}  // namespace
}  // namespace KX_MT_Service
