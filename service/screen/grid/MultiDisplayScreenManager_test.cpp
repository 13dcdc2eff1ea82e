/*
 * Drives MultiDisplayScreenManager against fake screen services and a fake frame directory whose
 * one frame sits at kPath with serial G1. Each test sets a grid configuration, opens it, feeds
 * frame records through the fake screen object's Emit, and compares what the manager's point
 * callback collects with the expected whole-screen and cell coordinates and digitizers. Digitizer
 * indices follow the cells row by row, so in a 2 x 2 grid index 2 is row 1, column 0. Tests close
 * the grid before reopening it with another configuration.
 */
#include "service/screen/grid/MultiDisplayScreenManager.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "commonlib/config/CalibrationTestCases.h"
#include "platform/notifier/RecordingNotifier.h"
#include "commonlib/config/ConfigTestSupport.h"
#include "service/screen/composite/ScreenTestSupport.h"

namespace KX_MT_Service {
namespace {

using config_test::LogCapture;
using screen_test::FakeFrameDirectory;
using screen_test::FakeScreenServices;
using screen_test::Touch;

constexpr char16_t kPath[] = u"/dev/hidraw-grid";

// Maps the serial G1 exactly to one configuration named grid. `respective` takes kRespective (1)
// or kBlent (0), and subDisplays are the calibrations kept for its cells.
MultiDisplayScreenConfigSet GridSet(int rows, int columns, int respective, const SubDisplayMap& subDisplays = {}) {
    MultiDisplayScreenConfigSet set;
    set.exact[u"G1"] = u"grid";
    MultiDisplayScreenConfig config;
    config.name = u"grid";
    config.totalRows = rows;
    config.totalCols = columns;
    config.respective = respective;
    config.subDisplays = subDisplays;
    set.configurations.insert(config);
    return set;
}

// The map is keyed by {row, column}, and the same row and column fill the SubDisplayScreen.
SubDisplayMap OneCalibration(int row, int column, const ReferencePoints& points) {
    return {{{row, column}, SubDisplayScreen{row, column, points}}};
}

struct MultiDisplayScreenManagerTest : ::testing::Test {
    // The only frame is kPath with serial G1, which GridSet configures. The callback is set here,
    // before any open, as the header requires.
    MultiDisplayScreenManagerTest() {
        frames.frames = {{kPath, u"G1"}};
        manager.SetPointCallback(&Callback, this);
    }
    static void Callback(const MultiDisplayScreenPoint& point, void* user) {
        static_cast<MultiDisplayScreenManagerTest*>(user)->points.push_back(point);
    }
    // Every open through this helper uses strategy 0; the OpenDevice tests pass other strategies.
    bool OpenGrid(const MultiDisplayScreenConfigSet& set) {
        manager.SetConfigSet(set);
        return manager.Open(0);
    }
    // The records one frame record becomes.
    std::vector<MultiDisplayScreenPoint> Feed(int id, int type, int x, int y, int w = 6, int h = 4) {
        // points is cleared first so the result holds only what this one record produced;
        // std::exchange then empties it again.
        points.clear();
        services.Object(kPath).Emit(id, type, x, y, w, h);
        return std::exchange(points, {});
    }
    MultiDisplayScreenPoint Point(int id, int type, int x, int y, int digitizer, int x2, int y2, int w = 6,
                                  int h = 4) {
        // The same width and height fill both the whole-screen part and the cell part.
        return {id, type, x, y, w, h, services.Digitizer(digitizer), x2, y2, w, h};
    }

    FakeScreenServices services;
    FakeFrameDirectory frames;
    platform::RecordingNotifier notifier;
    // Declared after services, frames and notifier, so the references it keeps are built before it
    // and destroyed after it.
    MultiDisplayScreenManager manager{services, frames, &notifier};
    std::vector<MultiDisplayScreenPoint> points;
};

TEST_F(MultiDisplayScreenManagerTest, EachPointReachesItsCellsDigitizerInCellCoordinates) {
    struct Case {
        int rows, columns, respective;
        int x, y;
        int digitizer, x2, y2;
    };
    // In respective mode an uncalibrated cell's part of the frame is stretched over its display.
    // For 1 x 2, x 24576 lies in the right cell, which starts at 16384, so x2 = (24576 - 16384) *
    // 2 = 16384. In 2 x 2, x 20000 gives (20000 - 16384) * 2 = 7232, and y doubles too, so 5000
    // becomes 10000.
    const Case cases[] = {
        // One row of two: the right cell's part of the frame spans its display.
        {1, 2, 1, 24576, 5000, 1, 16384, 5000},
        {1, 2, 1, 8192, 100, 0, 16384, 100},
        // Blent: one digitizer for the whole grid, nothing moves.
        {1, 2, 0, 24576, 5000, 0, 24576, 5000},
        {1, 2, 0, 8192, 100, 0, 8192, 100},
        // Two by two.
        {2, 2, 1, 4000, 5000, 0, 8000, 10000},
        {2, 2, 1, 20000, 3000, 1, 7232, 6000},
        {2, 2, 1, 3000, 20000, 2, 6000, 7232},
        {2, 2, 1, 30000, 30000, 3, 27232, 27232},
        // The remainder at the far edge belongs to the last cell.
        {1, 3, 1, 32767, 0, 2, 32765, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.columns << " respective " << c.respective << " at "
                                        << c.x << "," << c.y);
        // Each case opens afresh so the cells and digitizers match its own grid.
        ASSERT_TRUE(OpenGrid(GridSet(c.rows, c.columns, c.respective)));
        EXPECT_EQ(Feed(7, kTouchDown, c.x, c.y), (std::vector{Point(7, kTouchDown, c.x, c.y, c.digitizer, c.x2, c.y2)}));
        manager.Close();
    }
}

TEST_F(MultiDisplayScreenManagerTest, ACellPerDigitizerInRespectiveModeAndOneSharedInBlent) {
    ASSERT_TRUE(OpenGrid(GridSet(2, 2, 1)));
    // In a 2 x 2 grid each digitizer gets one cell's share of the physical size: 1400 / 2 columns
    // by 400 / 2 rows is 700 x 200.
    manager.SetPhysicalSize(1400, 400);
    manager.SetDigitizerOptions(DigitizerOptions{});
    for (int index = 0; index < 4; ++index) {
        EXPECT_EQ(services.Digitizer(index)->Sizes(), (std::vector<std::pair<int, int>>{{700, 200}}));
        EXPECT_EQ(services.Digitizer(index)->OptionCalls(), 1);
    }
    // Markers pass unmapped and reach every digitizer.
    EXPECT_EQ(Feed(12, kFrameEnd, 30000, 0, 0, 0), (std::vector<MultiDisplayScreenPoint>{{12, kFrameEnd, 30000, 0, 0, 0,
                                                                                           nullptr, 0, 0, 0, 0}}));
    manager.ForwardFrameMarker({12, kFrameEnd, 99, 0, 0, 0, nullptr, 99, 0, 0, 0});
    for (int index = 0; index < 4; ++index) {
        EXPECT_EQ(services.Digitizer(index)->Touches(), (std::vector<Touch>{{12, kFrameEnd, 99, 0, 0, 0}}));
    }
    manager.Close();
    for (int index = 0; index < 4; ++index) EXPECT_EQ(services.Digitizer(index)->Closes(), 1);

    ASSERT_TRUE(OpenGrid(GridSet(1, 2, 0)));
    manager.SetPhysicalSize(1400, 400);
    manager.ForwardFrameMarker({13, kFrameEnd, 5, 0, 0, 0, nullptr, 5, 0, 0, 0});
    // Both cells share digitizer 0; it closes its frame once.
    EXPECT_EQ(services.Digitizer(0)->Touches(), (std::vector<Touch>{{13, kFrameEnd, 5, 0, 0, 0}}));
    // Two entries appear: each of the two cells holds digitizer 0, so it is sized once for each
    // cell.
    EXPECT_EQ(services.Digitizer(0)->Sizes(), (std::vector<std::pair<int, int>>{{1400, 400}, {1400, 400}}));
}

TEST_F(MultiDisplayScreenManagerTest, OpensWithTheGivenStrategyAndTellsTheFramesCapability) {
    manager.SetConfigSet(GridSet(1, 2, 1));
    // An entry with an empty serial still opens the frame at kPath, and the strategy passed, 1,
    // reaches the services.
    ASSERT_TRUE(manager.OpenDevice({kPath, u""}, 1));
    EXPECT_EQ(services.strategies, (std::vector<std::int32_t>{1}));
    EXPECT_FALSE(manager.QueryOpenCapability());
    // Capability is read from the open screen object on each call, so flipping the fake's flag
    // changes the answer without reopening.
    services.Object(kPath).capable = true;
    EXPECT_TRUE(manager.QueryOpenCapability());
    EXPECT_TRUE(manager.SetDigitizerOptions(DigitizerOptions{}));
    manager.Close();
    // After Close both calls see no frame and return false.
    EXPECT_FALSE(manager.QueryOpenCapability());
    EXPECT_FALSE(manager.SetDigitizerOptions(DigitizerOptions{}));
}

TEST_F(MultiDisplayScreenManagerTest, AContactCrossingIntoAnotherCellEndsOnTheDigitizerThatHadIt) {
    ASSERT_TRUE(OpenGrid(GridSet(1, 2, 1)));
    // In the left cell, x2 = 10000 * 2 = 20000.
    EXPECT_EQ(Feed(3, kTouchDown, 10000, 500), (std::vector{Point(3, kTouchDown, 10000, 500, 0, 20000, 500)}));
    // Crossing into the right cell gives two records. First comes an up on digitizer 0 with its
    // last held cell coordinates (20000, 500) and the new frame point. Then comes a down on
    // digitizer 1 at (20000 - 16384) * 2 = 7232.
    EXPECT_EQ(Feed(3, kTouchMove, 20000, 600),
              (std::vector{Point(3, kTouchUp, 20000, 600, 0, 20000, 500), Point(3, kTouchDown, 20000, 600, 1, 7232, 600)}));
    // Once it has moved, the contact stays with digitizer 1: 21000 gives (21000 - 16384) * 2 =
    // 9232.
    EXPECT_EQ(Feed(3, kTouchMove, 21000, 600), (std::vector{Point(3, kTouchMove, 21000, 600, 1, 9232, 600)}));
    EXPECT_EQ(Feed(3, kTouchUp, 21000, 600), (std::vector{Point(3, kTouchUp, 21000, 600, 1, 9232, 600)}));

    // Lifted in the other cell: the up goes to the digitizer that had it.
    Feed(4, kTouchDown, 16000, 0);
    // Contact 4 went down at 16000 in the left cell (x2 32000). Its up at 17000 lies in the right
    // cell but still goes to digitizer 0 at the held 32000, 0.
    EXPECT_EQ(Feed(4, kTouchUp, 17000, 0), (std::vector{Point(4, kTouchUp, 17000, 0, 0, 32000, 0)}));
    // Nothing is left held: a later contact with that id starts afresh.
    EXPECT_EQ(Feed(4, kTouchDown, 17000, 0), (std::vector{Point(4, kTouchDown, 17000, 0, 1, 1232, 0)}));
    manager.Close();

    // Blent: one digitizer for both cells, so the contact just moves on.
    ASSERT_TRUE(OpenGrid(GridSet(1, 2, 0)));
    Feed(3, kTouchDown, 10000, 500);
    // In blent mode x2 equals x, so the move reports the new point on digitizer 0 with no up and
    // down pair.
    EXPECT_EQ(Feed(3, kTouchMove, 20000, 600), (std::vector{Point(3, kTouchMove, 20000, 600, 0, 20000, 600)}));
}

TEST_F(MultiDisplayScreenManagerTest, SubDisplayCalibrationsGiveTheCellItsMatrices) {
    // The frame coordinates measured at the expected points of the right display.
    const ReferencePoints measured{{{18000, 8000}, {30000, 8400}, {17800, 24000}, {30200, 24800}}};
    // The expected points in whole-screen coordinates: squeezed into the right half.
    const ReferencePoints screen{{{20480, 8192}, {28672, 8192}, {20480, 24576}, {28672, 24576}}};
    // Each screen x is half of the matching expected x plus 16384, because the right display takes
    // the right half of the whole screen.
    const ReferencePoints expected = DefaultReferencePoints();
    for (int respective : {1, 0}) {
        SCOPED_TRACE(respective);
        ASSERT_TRUE(OpenGrid(GridSet(1, 2, respective, OneCalibration(0, 1, measured))));
        for (std::size_t k = 0; k < 4; ++k) {
            const std::vector<MultiDisplayScreenPoint> out = Feed(1, kTouchDown, measured[k].x, measured[k].y);
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].x, screen[k].x);
            EXPECT_EQ(out[0].y, screen[k].y);
            // In respective mode the cell coordinates are the display's own expected points; in
            // blent mode they equal the whole-screen ones.
            const ReferencePoint cell = respective ? expected[k] : screen[k];
            EXPECT_EQ(out[0].x2, cell.x);
            EXPECT_EQ(out[0].y2, cell.y);
            // Lifting after each corner keeps contact 1 from being held, so the next corner is a
            // fresh down.
            Feed(1, kTouchUp, measured[k].x, measured[k].y);
        }
        manager.Close();
    }

    // Calibrating an open grid: cells outside it and degenerate quads change
    // nothing and are reported.
    EXPECT_FALSE(manager.SetSubDisplayCalibrations(OneCalibration(0, 1, measured)));
    ASSERT_TRUE(OpenGrid(GridSet(1, 2, 1)));
    const std::vector<MultiDisplayScreenPoint> before = Feed(2, kTouchDown, measured[1].x, measured[1].y);
    LogCapture log;
    // Three of the points lie on y = 0, so the quad is degenerate and the cell is refused.
    const ReferencePoints collinear{{{17000, 0}, {18000, 0}, {19000, 0}, {30000, 30000}}};
    EXPECT_FALSE(manager.SetSubDisplayCalibrations(OneCalibration(0, 1, collinear)));
    // Row 1 and column -1 lie outside the 1 x 2 grid. The log names the cell as [row,column].
    EXPECT_FALSE(manager.SetSubDisplayCalibrations(OneCalibration(1, 0, measured)));
    EXPECT_FALSE(manager.SetSubDisplayCalibrations(OneCalibration(0, -1, measured)));
    // The cell coordinates match those from before the refused calls, so none of them changed the
    // cell.
    EXPECT_EQ(Feed(2, kTouchMove, measured[1].x, measured[1].y)[0].x2, before[0].x2);
    EXPECT_TRUE(LogCapture::HasError(log.Text(), "sub display [1,0] is outside the 1 x 2 grid\n"));

    // The same points now take effect at once on the open grid: the held contact's next move maps
    // to the calibrated corner.
    EXPECT_TRUE(manager.SetSubDisplayCalibrations(OneCalibration(0, 1, measured)));
    const std::vector<MultiDisplayScreenPoint> after = Feed(2, kTouchMove, measured[1].x, measured[1].y);
    EXPECT_EQ(after[0].x, screen[1].x);
    EXPECT_EQ(after[0].x2, expected[1].x);
}

// Where a frame point lands through the quad mapping of `from` onto `to`, as the grid rounds it.
std::pair<std::int32_t, std::int32_t> Through(const ReferencePoints& from, const ReferencePoints& to, int x, int y) {
    // Builds the quad mapping of `from` onto `to` and applies its matrix. Adding 0.5 before
    // truncating rounds non-negative results to the nearest integer.
    QuadMapping mapping;
    EXPECT_TRUE(SetQuadPoints(PointListOf(from), mapping, PointListOf(to)));
    double outX = 0, outY = 0;
    EXPECT_TRUE(ApplyMatrix(mapping.Result(), x, y, outX, outY));
    return {static_cast<std::int32_t>(outX + 0.5), static_cast<std::int32_t>(outY + 0.5)};
}

// The cases as the stored calibration of the right display of a 1 x 2 grid,
// taken when the grid opens and again once it is open: a cell whose points
// fold its display goes on uncalibrated (its part of the frame spread over
// its display in respective mode, the identity in blent) and is named; a cell
// without points goes on uncalibrated unnamed.
TEST_F(MultiDisplayScreenManagerTest, AStoredCalibrationThatFoldsItsDisplayLeavesTheCellUncalibrated) {
    auto cases = calibration_cases::CellCalibrations();
    // An empty point set is a cell with no calibration. It has no fault, so it is never refused.
    cases.push_back({"no points", ReferencePoints{}, CalibrationFault::None});
    const ReferencePoints expected = DefaultReferencePoints();
    // These are the default expected points placed in the right cell. Mapping them onto the
    // expected points gives respective mode's uncalibrated spread.
    const ReferencePoints right = calibration_cases::PlacedIn(expected, 1, 2, 0, 1);
    for (int respective : {1, 0}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (respective ? ", respective" : ", blent"));
            const bool unset = c.local == ReferencePoints{};
            // Empty points stay empty so the cell still counts as unset.
            const ReferencePoints points = unset ? c.local : calibration_cases::PlacedIn(c.local, 1, 2, 0, 1);
            const SubDisplayMap stored = OneCalibration(0, 1, points);
            // Only a fault-free case that has points calibrates the cell; every other case falls
            // back to uncalibrated.
            const bool used = c.fault == CalibrationFault::None && !unset;
            // With false, the calibration is in the configuration the grid opens with. With true,
            // the grid opens without it and UseStoredCalibrations applies it.
            for (bool reopened : {false, true}) {
                SCOPED_TRACE(reopened ? "taken when open" : "taken at the open");
                ASSERT_TRUE(OpenGrid(GridSet(1, 2, respective, reopened ? SubDisplayMap{} : stored)));
                std::vector<RefusedSubDisplay> refused;
                if (reopened) {
                    // A cell without points returns true and is not refused. A faulty cell returns
                    // false and is named with its fault.
                    EXPECT_EQ(manager.UseStoredCalibrations(stored, refused), c.fault == CalibrationFault::None);
                    std::vector<RefusedSubDisplay> named;
                    if (c.fault != CalibrationFault::None) named.push_back({GridCell{0, 1}, c.fault});
                    EXPECT_EQ(refused, named);
                }
                for (const auto& [x, y] : {std::pair{20000, 9000}, std::pair{30000, 23000}}) {
                    const std::vector<MultiDisplayScreenPoint> out = Feed(1, kTouchDown, x, y);
                    Feed(1, kTouchUp, x, y);
                    ASSERT_EQ(out.size(), 1u);
                    // When the cell is uncalibrated, the whole-screen point is the frame point
                    // itself.
                    const auto screen = used ? Through(points, right, x, y) : std::pair{x, y};
                    const auto cell = !respective ? screen
                                      : used      ? Through(points, expected, x, y)
                                                  : Through(right, expected, x, y);
                    EXPECT_EQ(std::pair(out[0].x, out[0].y), screen) << x << "," << y;
                    EXPECT_EQ(std::pair(out[0].x2, out[0].y2), cell) << x << "," << y;
                }
                manager.Close();
            }
        }
    }
}

// A peer's cells are taken all or none: one that folds its display keeps
// every cell as it was, the right one calibrated, the left one not.
TEST_F(MultiDisplayScreenManagerTest, ACellThatFoldsItsDisplayKeepsEveryCellOfTheCalibrationAsItWas) {
    // In blent mode an uncalibrated cell maps by the identity, so the checks below compare frame
    // points directly.
    ASSERT_TRUE(OpenGrid(GridSet(1, 2, 0)));
    const ReferencePoints keystone{{{8600, 8000}, {24100, 8000}, {7900, 24800}, {24900, 24700}}};
    const ReferencePoints left = calibration_cases::PlacedIn(keystone, 1, 2, 0, 0);
    const ReferencePoints right = calibration_cases::PlacedIn(keystone, 1, 2, 0, 1);
    const ReferencePoints rightTargets = calibration_cases::PlacedIn(DefaultReferencePoints(), 1, 2, 0, 1);
    // The right cell starts calibrated, so the test can show that a refused batch leaves it that
    // way.
    ASSERT_TRUE(manager.SetSubDisplayCalibrations(OneCalibration(0, 1, right)));
    // The left cell's points are good. Only the right cell varies, taking each faulty case in
    // turn.
    SubDisplayMap cells = OneCalibration(0, 0, left);
    for (const auto& c : calibration_cases::CellCalibrations()) {
        if (c.fault == CalibrationFault::None) continue;
        SCOPED_TRACE(c.what);
        cells[{0, 1}] = SubDisplayScreen{0, 1, calibration_cases::PlacedIn(c.local, 1, 2, 0, 1)};
        LogCapture log;
        std::vector<RefusedSubDisplay> refused;
        EXPECT_FALSE(manager.SetSubDisplayCalibrations(cells, &refused));
        // Only the faulty cell is named, even though the good left cell was also left unchanged.
        EXPECT_EQ(refused, (std::vector<RefusedSubDisplay>{{GridCell{0, 1}, c.fault}}));
        EXPECT_TRUE(LogCapture::HasError(log.Text(), std::string("sub display [0,1] calibration refused: the matrix "
                                                                 "of its points ") +
                                                         DescribeCalibrationFault(c.fault) + "\n"));
        // The left cell uncalibrated still, the right one as it was calibrated.
        for (const auto& [x, y] : {std::pair{6000, 9000}, std::pair{20000, 9000}}) {
            const std::vector<MultiDisplayScreenPoint> out = Feed(1, kTouchDown, x, y);
            Feed(1, kTouchUp, x, y);
            ASSERT_EQ(out.size(), 1u);
            // An x below 16384 is in the left half and stays the identity. The right half keeps
            // the mapping of its first calibration.
            EXPECT_EQ(std::pair(out[0].x, out[0].y), x < 16384 ? std::pair(x, y) : Through(right, rightTargets, x, y));
        }
    }
    // On its own, the left cell's good points are accepted.
    EXPECT_TRUE(manager.SetSubDisplayCalibrations(OneCalibration(0, 0, left)));
    const std::vector<MultiDisplayScreenPoint> out = Feed(1, kTouchDown, left[3].x, left[3].y);
    ASSERT_EQ(out.size(), 1u);
    // left[3], the fourth measured point, lands at x = 24576 / 2 because the left display is
    // squeezed into the left half.
    EXPECT_EQ(std::pair(out[0].x, out[0].y), std::pair(24576 / 2, 24576));
}

TEST_F(MultiDisplayScreenManagerTest, ExpectedPointsComeFromTheFramesDisplayModeElseTheDefaults) {
    ReferencePoints custom{{{4096, 4096}, {28672, 4096}, {4096, 28672}, {28672, 28672}}};
    // Set before opening, these replace the defaults for a frame that has no display mode.
    manager.SetDefaultExpectedPoints(custom);
    ASSERT_TRUE(OpenGrid(GridSet(1, 2, 1)));
    // Right cell: source x = 4096 / 2 + 16384 = 18432 .. 28672 / 2 + 16384 = 30720.
    EXPECT_EQ(Feed(1, kTouchDown, 18432, 4096)[0].x2, 4096);
    manager.Close();

    ScreenDisplayMode mode;
    mode.serialNumber = u"G1";
    // G1 now has a display mode, so the next open takes the expected points from it.
    manager.SetDisplayModes({{u"G1", mode}});
    ASSERT_TRUE(OpenGrid(GridSet(1, 2, 1)));
    EXPECT_EQ(Feed(1, kTouchDown, 20480, 8192)[0].x2, 8192);
}

TEST_F(MultiDisplayScreenManagerTest, OpeningFindsTheConfiguredFrameAndReportsFailures) {
    LogCapture log;
    // The first frame has no readable serial, which is logged, and the second has a serial that no
    // configuration names. Only kPath is opened.
    frames.frames = {{u"/p/unreadable", u""}, {u"/p/other", u"OTHER"}, {kPath, u"G1"}};
    ASSERT_TRUE(OpenGrid(GridSet(1, 2, 1)));
    EXPECT_TRUE(manager.IsOpen());
    EXPECT_EQ(manager.Serial(), u"G1");
    EXPECT_EQ(services.opened, (std::vector<std::u16string>{kPath}));
    EXPECT_EQ(services.strategies, (std::vector<std::int32_t>{0}));
    EXPECT_FALSE(manager.QueryOpenCapability());
    // Already open: true, and nothing changes.
    EXPECT_TRUE(manager.OpenDevice({kPath, u""}, 1));
    EXPECT_EQ(services.opened.size(), 1u);
    manager.Close();
    EXPECT_FALSE(manager.IsOpen());
    // Close also clears the serial.
    EXPECT_TRUE(manager.Serial().empty());
    EXPECT_TRUE(LogCapture::HasError(log.Text(), "query sn by path fail:\""));

    // A frame that does not open is a failed open.
    services.refusedPaths.insert(kPath);
    EXPECT_FALSE(manager.Open(0));
    EXPECT_FALSE(manager.IsOpen());
    services.refusedPaths.clear();

    // A cell without digitizer fails the whole open and closes what was opened.
    services.missingDigitizers.insert(1);
    EXPECT_FALSE(manager.Open(0));
    EXPECT_FALSE(manager.IsOpen());
    EXPECT_EQ(services.Digitizer(0)->Closes(), 1);
    services.missingDigitizers.clear();

    // No configuration for any present frame.
    manager.SetConfigSet(MultiDisplayScreenConfigSet{});
    EXPECT_FALSE(manager.Open(0));
}

TEST_F(MultiDisplayScreenManagerTest, AGridWithoutRowsOrColumnsOpensWithoutCells) {
    LogCapture log;
    // Zero rows still opens, but the manager posts one ERROR notice.
    ASSERT_TRUE(OpenGrid(GridSet(0, 2, 1)));
    ASSERT_EQ(notifier.Notices().size(), 1u);
    EXPECT_EQ(notifier.Notices()[0].title, "ERROR");
    EXPECT_EQ(notifier.Notices()[0].text,
              "The totalRow and totalCol of multi_display_screen cannot be unspecified or \"0\".");
    // With no cells the record passes through with no digitizer and zero cell coordinates, and the
    // failed lookup is logged.
    MultiDisplayScreenPoint lost{5, kTouchDown, 100, 200, 6, 4, nullptr, 0, 0, 0, 0};
    EXPECT_EQ(Feed(5, kTouchDown, 100, 200), (std::vector{lost}));
    EXPECT_TRUE(LogCapture::HasError(log.Text(), "find display digitizer fail\n"));
}

}  // namespace
}  // namespace KX_MT_Service
