/*
 * Drives each mouse position engine with a fake environment and checks the exact records it
 * appends. TestEnvironment rotates only by an optional axis swap and maps touch units to pixels by
 * dividing by 32 and offsetting by (10, 20); FakeWindowSystem supplies the pointer the relative
 * engines read when re-anchoring. Whole lists are compared, so the count, order, flags and data of
 * every record are pinned, including the zero remainder SplitRelativeMove appends after a cut. The
 * table test changes process-wide engines and resets what it changes.
 */
#include <gtest/gtest.h>

#include "platform/window/FakeWindowSystem.h"
#include "service/input/engines/AbsoluteMousePosEngine.h"
#include "service/input/engines/MousePosEngineTable.h"
#include "service/input/engines/RelativeMousePosEngine.h"

namespace KX_MT_Service {
namespace {

using platform::MakeCommandRecord;
using platform::MakeMouseRecord;

constexpr std::uint32_t kMove = platform::kMouseMove;
constexpr std::uint32_t kAbs = platform::kMouseAbsolute;

// Touch units to pixels: 32 units a pixel, output area at (10, 20).
MouseEngineEnvironment TestEnvironment(platform::WindowSystem* cursor, bool swapAxes = false) {
    MouseEngineEnvironment environment;
    environment.rotate = [swapAxes](std::int32_t& x, std::int32_t& y) {
        if (swapAxes) {
            std::swap(x, y);
        }
    };
    // Integer division: 3200 maps to (110, 120), 6400 to (210, 220).
    environment.toPixels = [](std::int32_t& x, std::int32_t& y) {
        x = x / 32 + 10;
        y = y / 32 + 20;
    };
    environment.cursor = cursor;
    return environment;
}

InputRecord Rel(std::int32_t dx, std::int32_t dy, std::uint32_t flags, std::uint32_t data = 0) {
    return MakeMouseRecord(dx, dy, data, flags);
}

TEST(AbsoluteMousePosEngineTest, JumpsWithAbsoluteCoordinatesAndTheExtraFlag) {
    AbsoluteMousePosEngine engine(TestEnvironment(nullptr));
    std::vector<InputRecord> list;
    // 16384 doubles to 32768 on both axes, and the template's data 3 is kept.
    engine.Move(16384, 16384, MakeMouseRecord(0, 0, 0, kMove, 3), false, list);
    EXPECT_EQ(list, (std::vector<InputRecord>{MakeMouseRecord(32768, 32768, 0, kAbs | kMove, 3)}));

    list.clear();
    engine.SetExtraFlag(platform::kMouseVirtualDesk);
    // The extra flag is added to the template, absolute and move flags, giving the expected
    // 0xC001.
    engine.Move(16384, 16384, MakeMouseRecord(0, 0, 0, kMove), false, list);
    EXPECT_EQ(list.at(0).mi.dwFlags, 0xC001u);

    std::int32_t x = 0;
    std::int32_t y = 0;
    // The last position is process-wide, so this reads the Move just made.
    GetLastEnginePosition(x, y);
    EXPECT_EQ(x, 16384);
    EXPECT_EQ(y, 16384);
}

TEST(AbsoluteMousePosEngineTest, ButtonDownIsPrecededByAMoveAndRotationIsApplied) {
    AbsoluteMousePosEngine engine(TestEnvironment(nullptr, true));
    std::vector<InputRecord> list;
    // Swapped axes turn (100, 2000) into (2000, 100), doubled to (4000, 200); the press follows
    // its move-only copy.
    engine.Move(100, 2000, MakeMouseRecord(0, 0, 2, platform::kMouseLeftDown), false, list);
    EXPECT_EQ(list, (std::vector<InputRecord>{MakeMouseRecord(4000, 200, 2, 0x8001),
                                              MakeMouseRecord(4000, 200, 2, 0x8002)}));
    std::int32_t x = 0;
    std::int32_t y = 0;
    GetLastEnginePosition(x, y);
    EXPECT_EQ(x, 100) << "the last position is the point as given, before rotation";
    EXPECT_EQ(y, 2000);
}

TEST(SplitRelativeMoveTest, LongMovesAreCutIntoSteps) {
    struct Case {
        std::int32_t dx;
        std::int32_t dy;
        std::vector<InputRecord> expected;
    };
    // 127 stays one record; 300 is 2.36 lengths of 127, so 3 steps of 100 and a zero remainder;
    // (200, 10) gives 2 steps of (100, 5); (-301, 7) gives 3 steps of (-100, 2) and remainder (-1,
    // 1).
    const std::vector<Case> cases = {
        {127, 0, {Rel(127, 0, kMove)}},
        {300, 0, {Rel(100, 0, kMove), Rel(100, 0, kMove), Rel(100, 0, kMove), Rel(0, 0, kMove)}},
        {-300, 0, {Rel(-100, 0, kMove), Rel(-100, 0, kMove), Rel(-100, 0, kMove), Rel(0, 0, kMove)}},
        {200, 10, {Rel(100, 5, kMove), Rel(100, 5, kMove), Rel(0, 0, kMove)}},
        {-301, 7, {Rel(-100, 2, kMove), Rel(-100, 2, kMove), Rel(-100, 2, kMove), Rel(-1, 1, kMove)}},
    };
    for (const Case& c : cases) {
        std::vector<InputRecord> list;
        SplitRelativeMove(Rel(c.dx, c.dy, kMove), list);
        EXPECT_EQ(list, c.expected) << c.dx << "," << c.dy;
    }
}

TEST(RelativeMousePosEngineTest, MovesFromThePointerAndReanchorsAfterARelease) {
    platform::FakeWindowSystem windows;
    windows.cursorX = 100;
    windows.cursorY = 100;
    RelativeMousePosEngine engine(TestEnvironment(&windows));
    InputRecord begin{};
    // Begin arms a re-anchor and yields the command record opening a relative sequence.
    ASSERT_TRUE(engine.Begin(begin));
    EXPECT_EQ(begin, MakeCommandRecord(kCommandRelativeMouse, kRelativeMouseBegin));

    std::vector<InputRecord> list;
    // The re-anchor reads the pointer (100, 100); the point maps to (110, 120), so the move is
    // (10, 20) with the absolute flag dropped.
    engine.Move(3200, 3200, MakeMouseRecord(0, 0, 0, kMove | kAbs), false, list);
    EXPECT_EQ(list, (std::vector<InputRecord>{Rel(10, 20, kMove)}));

    list.clear();
    // (110, 120) to (210, 220) is (100, 100), length about 141: two steps of 50 and a zero
    // remainder travel as move-only records, then the press with no offset.
    engine.Move(6400, 6400, MakeMouseRecord(0, 0, 0, platform::kMouseLeftDown), false, list);
    EXPECT_EQ(list, (std::vector<InputRecord>{Rel(50, 50, kMove), Rel(50, 50, kMove), Rel(0, 0, kMove),
                                              Rel(0, 0, platform::kMouseLeftDown)}));

    list.clear();
    // A release moves nothing and arms a re-anchor.
    engine.Move(6400, 6400, MakeMouseRecord(0, 0, 0, platform::kMouseLeftUp), false, list);
    EXPECT_EQ(list, (std::vector<InputRecord>{Rel(0, 0, platform::kMouseLeftUp)}));

    windows.cursorX = 400;
    windows.cursorY = 400;
    list.clear();
    // The re-anchor reads the moved pointer (400, 400); reaching (210, 220) takes (-190, -180),
    // length about 262, so 3 steps of (-63, -60) and remainder (-1, 0).
    engine.Move(6400, 6400, MakeMouseRecord(0, 0, 0, kMove), false, list);
    EXPECT_EQ(list, (std::vector<InputRecord>{Rel(-63, -60, kMove), Rel(-63, -60, kMove), Rel(-63, -60, kMove),
                                              Rel(-1, 0, kMove)}));

    InputRecord end{};
    ASSERT_TRUE(engine.End(end));
    EXPECT_EQ(end, MakeCommandRecord(kCommandRelativeMouse, kRelativeMouseEnd));
}

TEST(RelativeMousePosEngineTest, UnreadablePointerKeepsTheLastPosition) {
    RelativeMousePosEngine engine(TestEnvironment(nullptr));
    std::vector<InputRecord> list;
    engine.Move(320, 320, MakeMouseRecord(0, 0, 0, kMove), false, list);
    InputRecord begin{};
    engine.Begin(begin);
    list.clear();
    // With no window system the pointer read fails, so the anchor stays at (20, 30) from the first
    // Move and reaching (30, 30) is (10, 0).
    engine.Move(640, 320, MakeMouseRecord(0, 0, 0, kMove), false, list);
    EXPECT_EQ(list, (std::vector<InputRecord>{Rel(10, 0, kMove)}));
}

TEST(ABSRelativeMousePosEngineTest, AnchorsOnTheFinger) {
    platform::FakeWindowSystem windows;
    windows.cursorX = 500;
    windows.cursorY = 500;
    ABS_RelativeMousePosEngine engine(TestEnvironment(&windows));
    std::vector<InputRecord> list;
    engine.Move(3200, 3200, MakeMouseRecord(0, 0, 0, kMove), true, list);
    EXPECT_EQ(list, (std::vector<InputRecord>{Rel(0, 0, kMove)})) << "force anchors on the point itself";

    list.clear();
    // (3520, 3200) maps to (120, 120), 10 pixels right of the anchor.
    engine.Move(3520, 3200, MakeMouseRecord(0, 0, 0, kMove), false, list);
    EXPECT_EQ(list, (std::vector<InputRecord>{Rel(10, 0, kMove)}));

    // A located button first brings the real pointer to the finger.
    list.clear();
    // The pointer is read at (500, 500) and the finger is at (110, 120): (-390, -380), length
    // about 544, so 5 steps of (-78, -76) and a zero remainder, all keeping data 1.
    engine.Move(3200, 3200, MakeMouseRecord(0, 0, kMouseDataLocatedButton, platform::kMouseLeftDown), false,
                list);
    const InputRecord step = Rel(-78, -76, kMove, 1);
    EXPECT_EQ(list, (std::vector<InputRecord>{step, step, step, step, step, Rel(0, 0, kMove, 1),
                                              Rel(0, 0, platform::kMouseLeftDown, 1)}));

    // After the release the next action starts at the finger without a jump.
    list.clear();
    engine.Move(3200, 3200, MakeMouseRecord(0, 0, 0, platform::kMouseLeftUp), false, list);
    // The release armed a re-anchor, so this move anchors on (310, 320) and its delta is zero.
    engine.Move(9600, 9600, MakeMouseRecord(0, 0, 0, kMove), false, list);
    EXPECT_EQ(list, (std::vector<InputRecord>{Rel(0, 0, platform::kMouseLeftUp), Rel(0, 0, kMove)}));

    // A located move goes from the real pointer to the finger.
    windows.cursorX = 300;
    windows.cursorY = 320;
    list.clear();
    // Pointer (300, 320) to finger (310, 320) is (10, 0); the located move's own record then
    // carries no offset.
    engine.Move(9600, 9600, MakeMouseRecord(0, 0, kMouseDataLocatedMove, kMove), false, list);
    EXPECT_EQ(list, (std::vector<InputRecord>{Rel(10, 0, kMove, 9), Rel(0, 0, kMove, 9)}));
}

TEST(MousePosEngineTableTest, FirstTwoEntriesAreOneAbsoluteEngine) {
    const MousePosEngineTable& table = GetMousePosEngineTable();
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(GetMousePosEngine(table, 0), GetMousePosEngine(table, 1));
    EXPECT_NE(dynamic_cast<RelativeMousePosEngine*>(GetMousePosEngine(table, 2)), nullptr);
    EXPECT_NE(dynamic_cast<ABS_RelativeMousePosEngine*>(GetMousePosEngine(table, 3)), nullptr);
    EXPECT_NE(&GetDefaultMousePosEngine(), GetMousePosEngine(table, 1));
    EXPECT_THROW(GetMousePosEngine(table, 4), std::out_of_range);

    // These engines live for the whole process, so the flag is set back to 0 afterwards.
    GetTableAbsoluteEngine().SetExtraFlag(platform::kMouseVirtualDesk);
    EXPECT_EQ(dynamic_cast<AbsoluteMousePosEngine*>(GetMousePosEngine(table, 0))->ExtraFlag(),
              platform::kMouseVirtualDesk);
    GetTableAbsoluteEngine().SetExtraFlag(0);
}

}  // namespace
}  // namespace KX_MT_Service
