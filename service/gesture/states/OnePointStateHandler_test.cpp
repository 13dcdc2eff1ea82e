/*
 * Checks the one-point state by replaying scripted touch sequences through a GestureRig and
 * comparing every delivered event, with its values and time, against an expected list. A second
 * test calls MoveToVerge directly. The sequences cover taps, corner downs, double taps, direction
 * and verge moves, big contacts and a second finger. A change in thresholds, timing or event order
 * therefore shows up as a mismatch.
 */
#include "service/gesture/states/OnePointStateHandler.h"

#include <gtest/gtest.h>

#include "service/gesture/testing/GestureRecorder.h"

namespace KX_MT_Service {
namespace {

using gesture_testing::D;
using gesture_testing::Delivered;
using gesture_testing::GestureRig;
using gesture_testing::M;
using gesture_testing::ScriptedPoint;
using gesture_testing::U;

// One scripted run: a label printed on failure, the input script, the time the rig runs to, and
// the full event list it must deliver.
struct SequenceCase {
    const char* what;
    std::vector<ScriptedPoint> script;
    // Runs go to this time rather than to the last script entry, so delayed deliveries such as a
    // click are included. The verge case stops at 430 with the finger still down, so no up or
    // touchend appears.
    std::uint64_t until;
    std::vector<Delivered> expected;
};

// In these cases a down arrives 70 ms after its primarydown, and a click arrives 210 ms after its
// up unless another down comes first. In the far-second-tap case, for example, click and touchend
// are delivered at 150 ms. When a second finger lands after the down, the first finger's up is
// delivered at that moment without a click.
std::vector<SequenceCase> Cases() {
    // In the direction case, the first step beyond MoveDirDis (10000 to 11200) only fixes right,
    // so moveright first appears at 12400 with deltas 1200 and 0, and 13000 stays inside. In the
    // verge case, 4800 fixes left, 3500 emits moveleft (1300, 0), and (1000, 32400) and (800,
    // 32500) both lie near (0, 32768), so each adds a move there. Equal deltas of 1000 yield
    // movedown. A contact turning big at 20 ms gets bigdown but at 100 ms stays normal, so the
    // wait window is over 20 ms and at most 100 ms.
    return {
        {"tap",
         {{0, D, 1, 10000, 10000}, {100, U, 1, 10000, 10000}},
         400,
         {{"primarydown", {10000, 10000}, 0, 0},
          {"touchstart", {}, 0, 0},
          {"down", {10000, 10000}, 0, 70},
          {"primaryup", {10000, 10000}, 1, 100},
          {"up", {10000, 10000}, 1, 100},
          {"click", {10000, 10000}, 0, 310},
          {"touchend", {}, 0, 310}}},
        {"tap in the left-top corner",
         {{0, D, 1, 1000, 1000}, {100, U, 1, 1000, 1000}},
         400,
         {{"primarydown", {1000, 1000}, 0, 0},
          {"touchstart", {}, 0, 0},
          {"down", {1000, 1000}, 0, 70},
          {"downatlefttop", {1000, 1000}, 0, 70},
          {"primaryup", {1000, 1000}, 1, 100},
          {"up", {1000, 1000}, 1, 100},
          {"click", {1000, 1000}, 0, 310},
          {"touchend", {}, 0, 310}}},
        {"down in the right-top and right-bottom corners",
         {{0, D, 1, 31000, 2000}, {100, U, 1, 31000, 2000}, {500, D, 2, 32000, 32000}, {600, U, 2, 32000, 32000}},
         900,
         {{"primarydown", {31000, 2000}, 0, 0},
          {"touchstart", {}, 0, 0},
          {"down", {31000, 2000}, 0, 70},
          {"downatrighttop", {31000, 2000}, 0, 70},
          {"primaryup", {31000, 2000}, 1, 100},
          {"up", {31000, 2000}, 1, 100},
          {"click", {31000, 2000}, 0, 310},
          {"touchend", {}, 0, 310},
          {"primarydown", {32000, 32000}, 0, 500},
          {"touchstart", {}, 0, 500},
          {"down", {32000, 32000}, 0, 570},
          {"downatrightbottom", {32000, 32000}, 0, 570},
          {"primaryup", {32000, 32000}, 1, 600},
          {"up", {32000, 32000}, 1, 600},
          {"click", {32000, 32000}, 0, 810},
          {"touchend", {}, 0, 810}}},
        {"double tap",
         {{0, D, 1, 10000, 10000}, {100, U, 1, 10000, 10000}, {150, D, 2, 10300, 10100}, {250, U, 2, 10300, 10100}},
         600,
         {{"primarydown", {10000, 10000}, 0, 0},
          {"touchstart", {}, 0, 0},
          {"down", {10000, 10000}, 0, 70},
          {"primaryup", {10000, 10000}, 1, 100},
          {"up", {10000, 10000}, 1, 100},
          {"touchend", {}, 0, 150},
          {"primarydown", {10300, 10100}, 0, 150},
          {"touchstart", {}, 0, 150},
          {"clickterminate", {}, 0, 150},
          {"down", {10000, 10000}, 0, 220},
          {"primaryup", {10300, 10100}, 1, 250},
          {"up", {10000, 10000}, 1, 250},
          {"dbclick", {10000, 10000}, 0, 250},
          {"touchend", {}, 0, 250}}},
        {"second tap too far away is a new click",
         {{0, D, 1, 10000, 10000}, {100, U, 1, 10000, 10000}, {150, D, 2, 12000, 10000}, {250, U, 2, 12000, 10000}},
         600,
         {{"primarydown", {10000, 10000}, 0, 0},
          {"touchstart", {}, 0, 0},
          {"down", {10000, 10000}, 0, 70},
          {"primaryup", {10000, 10000}, 1, 100},
          {"up", {10000, 10000}, 1, 100},
          {"click", {10000, 10000}, 0, 150},
          {"touchend", {}, 0, 150},
          {"primarydown", {12000, 10000}, 0, 150},
          {"touchstart", {}, 0, 150},
          {"down", {12000, 10000}, 0, 220},
          {"primaryup", {12000, 10000}, 1, 250},
          {"up", {12000, 10000}, 1, 250},
          {"click", {12000, 10000}, 0, 460},
          {"touchend", {}, 0, 460}}},
        {"direction moves: the first segment only fixes the direction",
         {{0, D, 1, 10000, 16000},
          {400, M, 1, 10500, 16000},
          {410, M, 1, 11200, 16000},
          {420, M, 1, 12400, 16000},
          {430, M, 1, 13000, 16000},
          {500, U, 1, 13000, 16000}},
         800,
         {{"primarydown", {10000, 16000}, 0, 0},
          {"touchstart", {}, 0, 0},
          {"down", {10000, 16000}, 0, 70},
          {"primarymove", {10500, 16000}, 0, 400},
          {"move", {10500, 16000}, 0, 400},
          {"primarymove", {11200, 16000}, 0, 410},
          {"move", {11200, 16000}, 0, 410},
          {"primarymove", {12400, 16000}, 0, 420},
          {"move", {12400, 16000}, 0, 420},
          {"moveright", {12400, 16000, 1200, 0}, 0, 420},
          {"primarymove", {13000, 16000}, 0, 430},
          {"move", {13000, 16000}, 0, 430},
          {"primaryup", {13000, 16000}, 1, 500},
          {"up", {13000, 16000}, 1, 500},
          {"touchend", {}, 0, 500}}},
        {"moving left along the bottom reaches the verge",
         {{0, D, 1, 6000, 32000},
          {400, M, 1, 4800, 32000},
          {410, M, 1, 3500, 32000},
          {420, M, 1, 1000, 32400},
          {430, M, 1, 800, 32500}},
         430,
         {{"primarydown", {6000, 32000}, 0, 0},
          {"touchstart", {}, 0, 0},
          {"down", {6000, 32000}, 0, 70},
          {"primarymove", {4800, 32000}, 0, 400},
          {"move", {4800, 32000}, 0, 400},
          {"primarymove", {3500, 32000}, 0, 410},
          {"move", {3500, 32000}, 0, 410},
          {"moveleft", {3500, 32000, 1300, 0}, 0, 410},
          {"primarymove", {1000, 32400}, 0, 420},
          {"move", {1000, 32400}, 0, 420},
          {"moveleft", {1000, 32400, 2500, 400}, 0, 420},
          {"move", {0, 32768}, 0, 420},
          {"primarymove", {800, 32500}, 0, 430},
          {"move", {800, 32500}, 0, 430},
          {"move", {0, 32768}, 0, 430}}},
        {"equal distances count as a vertical move",
         {{0, D, 1, 16000, 16000}, {400, M, 1, 17000, 17000}, {410, M, 1, 18000, 18000}},
         410,
         {{"primarydown", {16000, 16000}, 0, 0},
          {"touchstart", {}, 0, 0},
          {"down", {16000, 16000}, 0, 70},
          {"primarymove", {17000, 17000}, 0, 400},
          {"move", {17000, 17000}, 0, 400},
          {"primarymove", {18000, 18000}, 0, 410},
          {"move", {18000, 18000}, 0, 410},
          {"movedown", {18000, 18000, 1000, 1000}, 0, 410}}},
        {"big contact at the down",
         {{0, D, 1, 16000, 16000, 2000, 2000},
          {100, M, 1, 16100, 16000, 2000, 2000},
          {200, U, 1, 16100, 16000, 2000, 2000}},
         500,
         {{"primarydown", {16000, 16000}, 0, 0},
          {"touchstart", {}, 0, 0},
          {"bigdown", {16000, 16000, 2000, 2000}, 0, 0},
          {"primarymove", {16100, 16000}, 0, 100},
          {"bigmove", {16000, 16000, 2000, 2000}, 0, 100},
          {"primaryup", {16100, 16000}, 1, 200},
          {"bigup", {16100, 16000, 2000, 2000}, 0, 200},
          {"touchend", {}, 0, 200}}},
        {"contact turning big within the wait window",
         {{0, D, 1, 16000, 16000}, {20, M, 1, 16000, 16000, 2000, 2000}, {300, U, 1, 16000, 16000, 2000, 2000}},
         500,
         {{"primarydown", {16000, 16000}, 0, 0},
          {"touchstart", {}, 0, 0},
          {"primarymove", {16000, 16000}, 0, 20},
          {"bigdown", {16000, 16000, 2000, 2000}, 0, 20},
          {"primaryup", {16000, 16000}, 1, 300},
          {"bigup", {16000, 16000, 2000, 2000}, 0, 300},
          {"touchend", {}, 0, 300}}},
        {"contact turning big after the wait window stays normal",
         {{0, D, 1, 16000, 16000}, {100, M, 1, 16000, 16000, 2000, 2000}},
         100,
         {{"primarydown", {16000, 16000}, 0, 0},
          {"touchstart", {}, 0, 0},
          {"down", {16000, 16000}, 0, 70},
          {"primarymove", {16000, 16000}, 0, 100},
          {"move", {16000, 16000}, 0, 100}}},
        {"second finger within the wait window cancels the first finger's down and up, then taps",
         {{0, D, 1, 10000, 10000},
          {30, D, 2, 14000, 10000},
          {200, U, 2, 14000, 10000},
          {250, M, 1, 10500, 10000},
          {300, U, 1, 10500, 10000}},
         500,
         {{"primarydown", {10000, 10000}, 0, 0},
          {"touchstart", {}, 0, 0},
          {"seconddown", {14000, 10000, 10000, 10000}, 0, 30},
          {"secondup", {14000, 10000, 10000, 10000}, 1, 200},
          {"secondclick", {14000, 10000, 10000, 10000}, 0, 410},
          {"twopointsend", {10000, 10000, 14000, 10000}, 0, 410},
          {"primarymove", {10500, 10000}, 0, 410},
          {"move", {10500, 10000}, 0, 410},
          {"primaryup", {10500, 10000}, 1, 410},
          {"touchend", {}, 0, 410}}},
        {"primary lifts first: the later finger becomes primary",
         {{0, D, 1, 10000, 10000}, {100, D, 2, 20000, 20000}, {200, U, 1, 10000, 10000}, {300, U, 2, 20000, 20000}},
         500,
         {{"primarydown", {10000, 10000}, 0, 0},
          {"touchstart", {}, 0, 0},
          {"down", {10000, 10000}, 0, 70},
          {"up", {10000, 10000}, 0, 100},
          {"seconddown", {20000, 20000, 10000, 10000}, 0, 170},
          {"primarychanged", {10000, 10000}, 0, 200},
          {"secondup", {20000, 20000, 10000, 10000}, 0, 200},
          {"twopointsend", {10000, 10000, 20000, 20000}, 0, 200},
          {"secondsinglestart", {20000, 20000}, 0, 200},
          {"primaryup", {20000, 20000}, 1, 300},
          {"secondsingleend", {20000, 20000}, 0, 300},
          {"touchend", {}, 0, 300}}},
    };
}

// Whole event lists are compared, so an extra, missing or reordered event fails, not just a wrong
// value.
TEST(OnePointStates, ScriptedSequences) {
    for (const SequenceCase& c : Cases()) {
        // A new rig per case keeps click and double-click timing from one case out of the next.
        GestureRig rig;
        rig.Run(c.script, c.until);
        EXPECT_EQ(rig.delivered, c.expected) << c.what;
    }
}

// Codes 1, 3, 5 and 7 get the right, up, left and down corners. (500, 500) heading right is far
// because right targets the opposite top corner. The near case (32000, 32000) heading down is
// about 1086 away and the far one at (31648, 32768) is 1120 away, so MoveToVergeDis lies above
// 1086 and at most 1120.
TEST(OnePointStates, MoveToVergeTargetsByDirection) {
    GestureRig rig;
    OnePointStateHandler handler(rig.emitter, rig.thresholds, rig.clock);
    // Each row gives a direction, a point, whether a target is expected and, if so, the corner.
    const struct {
        int direction;
        ForwardedPoint point;
        bool near;
        Point32 target;
    } cases[] = {
        {1, {1, 32000, 500, 0, 0}, true, {32768, 0}},   {3, {1, 500, 500, 0, 0}, true, {0, 0}},
        {5, {1, 500, 32000, 0, 0}, true, {0, 32768}},   {7, {1, 32000, 32000, 0, 0}, true, {32768, 32768}},
        {1, {1, 500, 500, 0, 0}, false, {}},            {7, {1, 31648, 32768, 0, 0}, false, {}},
    };
    for (const auto& c : cases) {
        const auto target = handler.MoveToVerge(c.direction, c.point);
        // ASSERT stops the row before target is dereferenced when presence differs.
        ASSERT_EQ(target.has_value(), c.near) << c.direction;
        if (c.near) {
            EXPECT_EQ(target->x, c.target.x);
            EXPECT_EQ(target->y, c.target.y);
        }
    }
}

}  // namespace
}  // namespace KX_MT_Service
