#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commonlib/detect/testing/QualityScenarios.h"

namespace KX_MT_Service::quality_test {
namespace {

struct ScorerCase {
    std::string name;
    std::vector<Touch> touches;
    std::vector<std::vector<ReportedPoint>> frames;
    int idSwitches;
    int idsKept;
    int ghosts;
};

// Still touches, so that every frame's points sit at known distances.
Touch StillAt(double x, double y) { return {0, 1000, x, y, x, y, 10}; }

TEST(QualityScorer, CountsASwitchOnlyWhereATouchsPointChangesItsId) {
    const std::vector<ScorerCase> cases{
        // Two touches 10 mm apart reported as one point a little nearer the
        // first, which the second had: the second keeps it, the first is missed
        // for a frame, and both come back under their own ids.
        {"merged point between two touches",
         {StillAt(100, 100), StillAt(110, 100)},
         {{{100, 100, 1}, {110, 100, 2}}, {{104, 100, 2}}, {{100, 100, 1}, {110, 100, 2}}},
         0,
         2,
         0},
        // A ghost nearer the finger than the finger's own point is a ghost.
        {"ghost beside a finger",
         {StillAt(100, 100)},
         {{{100, 100, 1}}, {{103, 100, 1}, {100.5, 100, 5}}, {{100, 100, 1}}},
         0,
         1,
         1},
        {"finger under a new id",
         {StillAt(100, 100)},
         {{{100, 100, 1}}, {{100, 100, 3}}},
         1,
         0,
         0},
        // The last id's point left the match radius: the touch takes the nearest.
        {"finger's point moved away",
         {StillAt(100, 100)},
         {{{100, 100, 1}}, {{120, 100, 1}, {101, 100, 2}}},
         1,
         0,
         1},
        // Only a point matched in the frame before is kept: after a frame
        // without points, the touch takes the nearest point again.
        {"finger missed for a frame",
         {StillAt(100, 100)},
         {{{100, 100, 1}}, {}, {{112, 100, 1}, {100.5, 100, 7}}},
         1,
         0,
         1},
    };
    for (const ScorerCase& c : cases) {
        const QualityScenario scenario{c.name, c.touches};
        QualityScorer scorer(scenario, 0);
        int ms = 100;
        for (const auto& points : c.frames) {
            scorer.ScoreFrame(ms, points);
            ms += kFramePeriodMs;
        }
        const Quality q = scorer.Result();
        EXPECT_EQ(q.idSwitches, c.idSwitches) << c.name;
        EXPECT_EQ(q.idsKept, c.idsKept) << c.name;
        EXPECT_EQ(q.ghosts, c.ghosts) << c.name;
        EXPECT_EQ(q.found, static_cast<int>(c.touches.size())) << c.name;
    }
}

}  // namespace
}  // namespace KX_MT_Service::quality_test
