/*
 * Tests contact following, the application switch, the side filter of the charm-bar path on a fake
 * 1920 x 1080 desktop, and that copies of the options carry independent application names. Each
 * test builds its own options, since the options keep contact state between calls.
 */
#include "service/core/EdgeOptimization.h"

#include <gtest/gtest.h>

#include "commonlib/system/SystemTestSupport.h"

namespace KX_MT_Service {
namespace {

// By default the point sits at 16384, 16384, which is what TouchX and TouchY give for pixel 960,
// 540.
TouchPointData Point(std::int32_t type, std::int32_t id, std::int32_t x = 16384, std::int32_t y = 16384) {
    TouchPointData point;
    point.type = type;
    point.id = id;
    point.x = x;
    point.y = y;
    return point;
}

struct Step {
    std::int32_t type;
    std::int32_t id;
    bool applies;
};

TEST(IsSingleEdgeContactTest, OnlyASingleContactIsHelped) {
    EdgeOptimizationOptions options;
    options.taskbarUse = true;
    // Trace: contact 1 alone is helped and frame markers never are. While 2 is also down neither
    // is, and 2's up is refused because two were down. After that, 1's move and up are helped, and
    // 3 becomes the new single contact.
    const Step steps[] = {
        {kTouchDown, 1, true},  {kTouchMove, 1, true},  {kFrameBegin, 7, false}, {kFrameEnd, 7, false},
        {kTouchDown, 2, false}, {kTouchMove, 1, false}, {kTouchMove, 2, false},  {kTouchUp, 2, false},
        {kTouchMove, 1, true},  {kTouchUp, 1, true},    {kTouchDown, 3, true},
    };
    int index = 0;
    for (const Step& step : steps) {
        // The step index shifts x, so the stored down position shows which down was last taken as
        // single.
        EXPECT_EQ(IsSingleEdgeContact(options, Point(step.type, step.id, 100 + index, 200)), step.applies)
            << "step " << index;
        ++index;
    }
    EXPECT_EQ(options.activeContacts, (std::set<std::int32_t>{3}));
    // Step 10, contact 3's down, is the last first contact: 100 + 10.
    EXPECT_EQ(options.downX, 100 + 10);
    EXPECT_EQ(options.downY, 200);
}

TEST(IsSingleEdgeContactTest, NothingIsFollowedWhileBothHelpsAreOff) {
    EdgeOptimizationOptions options;
    EXPECT_FALSE(IsSingleEdgeContact(options, Point(kTouchDown, 1)));
    EXPECT_TRUE(options.activeContacts.empty());
}

TEST(IsSingleEdgeContactTest, AnApplicationSwitchedOffIsNeverHelped) {
    EdgeOptimizationOptions options;
    options.charmBarUse = true;
    options.applicationFlags = {{"paint", false}, {"viewer", true}};
    options.currentApplication.Set("paint");
    // The move and up are refused because the flag was cleared at the down. The up still removes
    // contact 1, so the next down is single again.
    EXPECT_FALSE(IsSingleEdgeContact(options, Point(kTouchDown, 1)));
    EXPECT_FALSE(IsSingleEdgeContact(options, Point(kTouchMove, 1)));
    EXPECT_FALSE(IsSingleEdgeContact(options, Point(kTouchUp, 1)));
    options.currentApplication.Set("viewer");
    EXPECT_TRUE(IsSingleEdgeContact(options, Point(kTouchDown, 1)));
}

// Touch coordinate of a pixel of the 1920 x 1080 fake desktop.
std::int32_t TouchX(std::int32_t px) { return px * 32768 / 1920; }
std::int32_t TouchY(std::int32_t py) { return py * 32768 / 1080; }

struct EdgeCase {
    const char* name;
    std::int32_t pixelX;
    std::int32_t pixelY;
    bool topOptimization;
    bool changed;
};

TEST(ApplyEdgeOptimisationTest, SnapsOnlyTheSidesTheCharmBarHelpUses) {
    test_support::FakeSystem system;
    // Left and bottom snaps are kept, right snaps are dropped, top snaps need topOptimization, and
    // the middle expects no change.
    const EdgeCase cases[] = {
        {"left", 10, 540, false, true},     {"right", 1910, 540, false, false},
        {"top", 900, 20, false, false},     {"top with top optimisation", 900, 20, true, true},
        {"bottom", 900, 1070, false, true}, {"middle", 900, 540, false, false},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EdgeOptimizationOptions options;
        options.charmBarUse = true;
        options.tolerance = 10;
        options.toleranceMove = 6;
        options.cornerTolerance = 0.05;
        options.imitatePixel = 5;
        options.topOptimization = c.topOptimization;
        // Each case is a fresh down, so the down position equals the point and the movement
        // tolerance holds.
        const TouchPointData down = Point(kTouchDown, 1, TouchX(c.pixelX), TouchY(c.pixelY));
        std::int32_t x = down.x;
        std::int32_t y = down.y;
        ApplyEdgeOptimisation(options, down, x, y);
        EXPECT_EQ(x != down.x || y != down.y, c.changed) << x << "," << y;
    }
}

TEST(ApplyEdgeOptimisationTest, SecondContactAndSwitchedOffHelpsLeaveThePoint) {
    test_support::FakeSystem system;
    EdgeOptimizationOptions options;
    options.charmBarUse = true;
    options.tolerance = 10;
    options.toleranceMove = 6;
    options.imitatePixel = 5;
    const TouchPointData first = Point(kTouchDown, 1, TouchX(900), TouchY(540));
    std::int32_t x = first.x;
    std::int32_t y = first.y;
    ApplyEdgeOptimisation(options, first, x, y);
    const TouchPointData second = Point(kTouchDown, 2, TouchX(10), TouchY(540));
    x = second.x;
    y = second.y;
    // Contact 1 is still down, so contact 2 at the left edge is not single and keeps its position.
    ApplyEdgeOptimisation(options, second, x, y);
    EXPECT_EQ(x, second.x);

    // On this desktop only the charm-bar help acts; the taskbar help alone does nothing.
    EdgeOptimizationOptions taskbarOnly;
    taskbarOnly.taskbarUse = true;
    taskbarOnly.taskbarTolerance = 50;
    x = second.x;
    y = second.y;
    // charmBarUse is off, so the charm-bar path returns before any snap.
    ApplyEdgeOptimisation(taskbarOnly, Point(kTouchDown, 1, second.x, second.y), x, y);
    EXPECT_EQ(x, second.x);
    EXPECT_EQ(y, second.y);
}

TEST(ApplicationNameTest, CopiesTakeTheWholeName) {
    EdgeOptimizationOptions options;
    options.currentApplication.Set("viewer");
    // Copying the options copies the name through ApplicationName's copy constructor, and the
    // later assignment goes through its operator=.
    EdgeOptimizationOptions copy = options;
    options.currentApplication.Set("paint");
    EXPECT_EQ(copy.currentApplication.Get(), "viewer");
    copy = options;
    EXPECT_EQ(copy.currentApplication.Get(), "paint");
}

}  // namespace
}  // namespace KX_MT_Service
