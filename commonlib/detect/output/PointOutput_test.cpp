/*
 * Tests PointOutput through its owner callback. The fixture sets an area of 32768 x 32768, so
 * image pixels pass unnormalised, and a frame time of 4242, which shows up in every frame begin.
 * Its owner records (id, type, x, y, w, h) and the record count at each frame-sent announcement.
 * Further tests drive OutputDispatcher by hand with RecordingSender, which numbers and records
 * frames the way PointOutput does. Others check that a calibration or transform change restarts
 * smoothing from the next frame.
 */
#include "commonlib/detect/output/PointOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <tuple>
#include <vector>

#include "commonlib/detect/settings/ParserScreenKeys.h"
#include "commonlib/detect/settings/ScopedLogCapture.h"
#include "platform/clock/FakeClock.h"
#include "testing/WaitUntil.h"

namespace KX_MT_Service {
namespace {

using Rec = std::tuple<int, int, int, int, int, int>;  // id, type, x, y, w, h

class PointOutputTest : public ::testing::Test {
protected:
    PointOutputTest() {
        // An area as wide as the output space makes normalisation the identity.
        OutputArea area;
        area.ledAreaWidth = 32768;
        area.ledAreaHeight = 32768;
        EXPECT_TRUE(output.SetArea(area));
        // Every frame begin carries this time in its x field, hence the 4242 in the expected
        // records.
        output.SetFrameTime(4242);
        Own();
    }
    void Own() {
        // The dispatcher tests call the owner from the dispatcher thread, so both callbacks take
        // lock.
        output.SetOwner(
            [](const TouchPointData* p, void* user) {
                auto* self = static_cast<PointOutputTest*>(user);
                std::lock_guard<std::mutex> guard(self->lock);
                self->records.emplace_back(p->id, p->type, p->x, p->y, p->w, p->h);
            },
            this,
            [](void* user) {
                auto* self = static_cast<PointOutputTest*>(user);
                std::lock_guard<std::mutex> guard(self->lock);
                // The count at each announcement shows which records had already been delivered
                // when frameSent ran.
                self->announcedAt.push_back(self->records.size());
            });
    }
    std::vector<Rec> Take() {
        std::lock_guard<std::mutex> guard(lock);
        // Hands back the records so far and empties the list under the same lock.
        return std::exchange(records, {});
    }
    // One point alone in its frame; returns the point's record.
    Rec Single(float x, float y, float w = 300, float h = 500) {
        output.OnTouchEvent(1, 0, x, y, w, h, 0, 0);
        output.EndFrame();
        auto got = Take();
        // Unsmoothed and without interpolation, one touch gives exactly a begin, the point and an
        // end.
        EXPECT_EQ(got.size(), 3u);
        return got.size() == 3 ? got[1] : Rec{};
    }

    platform::FakeClock clock;
    PointOutput output{clock};
    std::mutex lock;
    std::vector<Rec> records;
    // How many records had arrived at each announcement of a sent frame.
    std::vector<std::size_t> announcedAt;
};

TEST_F(PointOutputTest, RecordsOfAFrameAreFramedByBeginAndEndWithTheCounter) {
    // Kind 2 with no earlier down still goes out unchanged.
    output.OnTouchEvent(3, 2, 100, 200, 10, 10, 0, 0);
    EXPECT_TRUE(output.FrameBegun());
    output.EndFrame();
    EXPECT_FALSE(output.FrameBegun());
    // The first sent frame is numbered 1, and the frame end repeats that number as its id.
    EXPECT_EQ(Take(), (std::vector<Rec>{{1, 4, 4242, 0, 0, 0}, {3, 2, 100, 200, 10, 10}, {1, 5, 0, 0, 0, 0}}));
    output.OnTouchEvent(3, 0, 1, 1, 1, 1, 0, 0);
    output.OnTouchEvent(4, 0, 2, 2, 1, 1, 0, 0);
    output.EndFrame();
    const auto second = Take();
    ASSERT_EQ(second.size(), 4u);
    // Two touches share one frame, numbered 2: begin, two points, end.
    EXPECT_EQ(std::get<0>(second.front()), 2);
    EXPECT_EQ(std::get<0>(second.back()), 2);
    // A frame without touches sends nothing.
    output.EndFrame();
    EXPECT_TRUE(Take().empty());
}

// However many frames one frame end sends (interpolated frames, the smoother's
// spread of an up), the owner hears once, after the last of their records.
TEST_F(PointOutputTest, TheOwnerHearsOnceAFrameIsSentAfterItsLastRecord) {
    auto frame = [&](int id, int kind, float x) {
        output.OnTouchEvent(id, kind, x, 100, 10, 10, 0, 0);
        output.EndFrame();
    };
    frame(1, 0, 100);  // begin, down, end
    output.SetInterpolateCount(2);
    frame(1, 1, 130);  // two interpolated frames before the real one
    output.SetInterpolateCount(0);
    output.SetSmooth(true);
    output.Smoother().SetSmoothAlgorithm(kSmoothNone);
    frame(2, 0, 200);
    frame(2, 2, 220);  // the up spreads over three frames
    output.EndFrame();  // nothing begun: nothing sent, nothing announced
    // 3 + 9 + 3 + 9: with an interpolate count of 2 the move sends three frames, and the smoothed
    // up three more.
    EXPECT_EQ(Take().size(), 24u);
    // One announcement per frame end: at 3, at 12 after all three frames of the move, at 15, and
    // at 24 after the up's three frames.
    EXPECT_EQ(announcedAt, (std::vector<std::size_t>{3, 12, 15, 24}));
}

TEST_F(PointOutputTest, WithoutAnOwnerNothingIsSentAndTheCounterStays) {
    // A null callback leaves PointOutput without an owner.
    output.SetOwner(nullptr, nullptr);
    output.OnTouchEvent(1, 0, 5, 5, 1, 1, 0, 0);
    output.EndFrame();
    // SendFrameBegin returns before numbering, since no owner receives the frame.
    EXPECT_EQ(output.FrameCounter(), 0);
    Own();
    output.OnTouchEvent(1, 1, 5, 5, 1, 1, 0, 0);
    output.EndFrame();
    // Once owned again, the next frame is the first numbered one.
    EXPECT_EQ(std::get<0>(Take().front()), 1);
}

TEST_F(PointOutputTest, IdentityCalibrationRoundsAndClamps) {
    struct Case {
        float x, y;
        int ex, ey;
    };
    // Each case after + 0.5 and truncation: 100.7 gives 100, 201.2 gives 201, 32768.1 clamps to
    // 32767, -2.5 to 0 and 40000.5 to 32767.
    for (const Case& c : {Case{100.2f, 200.7f, 100, 201}, Case{32767.6f, 10, 32767, 10}, Case{-3, 40000, 0, 32767}}) {
        const Rec r = Single(c.x, c.y);
        EXPECT_EQ(std::get<2>(r), c.ex) << c.x;
        EXPECT_EQ(std::get<3>(r), c.ey) << c.y;
    }
}

TEST_F(PointOutputTest, KnownProjectiveMatrixTakesThePointAsARowVector) {
    // Row-major: m[0]=2, m[4]=0.5 and m[12]=100 make x' = 2000 + 1000 + 100 = 3100; m[1]=0.25 and
    // m[5]=1 make y' = 250 + 2000 = 2250; m[3]=0.00001 and m[15]=1 make W.
    CalibrationMatrix m{2, 0.25, 0, 0.00001, 0.5, 1, 0, 0, 0, 0, 1, 0, 100, 0, 0, 1};
    ASSERT_TRUE(output.Transform().SetCalibration(m));
    // W = 1.01; x' = 3100 / W + 0.5; y' = 2250 / W + 0.5.
    const Rec r = Single(1000, 2000);
    // 3100 / 1.01 is about 3069.3, which + 0.5 and truncation make 3069; 2250 / 1.01 is about
    // 2227.7, which becomes 2228.
    EXPECT_EQ(std::get<2>(r), 3069);
    EXPECT_EQ(std::get<3>(r), 2228);
}

TEST_F(PointOutputTest, ReversesAndOrientationsBeforeCalibration) {
    struct Case {
        std::int32_t reverse, orientation;
        Rec expected;
    };
    // From (1000, 2000): reverse subtracts from 32768 (31768, 30768). Portrait gives (32768 - y,
    // x) = (30768, 1000) and portrait flipped gives (y, 32768 - x) = (2000, 31768), both swapping
    // w and h. Reverse X then portrait turns (31768, 2000) into (30768, 31768).
    const std::vector<Case> cases = {
        {kReverseNone, kOrientationLandscape, {1, 0, 1000, 2000, 300, 500}},
        {kReverseOnlyX, kOrientationLandscape, {1, 0, 31768, 2000, 300, 500}},
        {kReverseOnlyY, kOrientationLandscape, {1, 0, 1000, 30768, 300, 500}},
        {kReverseBothXY, kOrientationLandscape, {1, 0, 31768, 30768, 300, 500}},
        {kReverseNone, kOrientationPortrait, {1, 0, 30768, 1000, 500, 300}},
        {kReverseNone, kOrientationLandscapeFlipped, {1, 0, 31768, 30768, 300, 500}},
        {kReverseNone, kOrientationPortraitFlipped, {1, 0, 2000, 31768, 500, 300}},
        {kReverseOnlyX, kOrientationPortrait, {1, 0, 30768, 31768, 500, 300}},
    };
    // Reverse and orientation stay set between cases, and each case overwrites both.
    for (const Case& c : cases) {
        output.Transform().SetReverse(c.reverse);
        output.Transform().SetOrientation(c.orientation);
        EXPECT_EQ(Single(1000, 2000), c.expected) << c.reverse << " " << c.orientation;
    }
    // An unknown index keeps the previous choice.
    output.Transform().SetOrientation(9);
    // Index 9 is past the last orientation, so the last case's portrait stays.
    EXPECT_EQ(output.Transform().Orientation(), kOrientationPortrait);
}

TEST_F(PointOutputTest, UnsmoothedFrameEndIsTransformedLikeAPoint) {
    output.Transform().SetReverse(kReverseOnlyX);
    output.OnTouchEvent(1, 0, 5, 5, 1, 1, 0, 0);
    output.EndFrame();
    // The end's (0, 0) mirrors to x = 32768, and + 0.5 gives 32768.5, which the calibration clamp
    // turns into 32767; y becomes 0.5 and truncates to 0.
    EXPECT_EQ(Take().back(), (Rec{1, 5, 32767, 0, 0, 0}));
}

TEST_F(PointOutputTest, DegenerateMatrixClampsWithALogLineAndNonFiniteIsRefused) {
    test_support::ScopedLogCapture log;
    CalibrationMatrix m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};  // W = 0 everywhere
    ASSERT_TRUE(output.Transform().SetCalibration(m));
    // 0 / 0 is NaN, clamped to 0 and logged; w and h skip calibration and keep 300 and 500.
    EXPECT_EQ(Single(0, 0), (Rec{1, 0, 0, 0, 300, 500}));      // 0 / 0
    // 100 / 0 is +infinity, clamped to 32767; y is again 0 / 0.
    EXPECT_EQ(Single(100, 0), (Rec{1, 0, 32767, 0, 300, 500}));  // 100 / 0
    CalibrationMatrix bad = m;
    bad[15] = std::nan("");
    EXPECT_FALSE(output.Transform().SetCalibration(bad));
    // The refused matrix leaves the previous one in place.
    EXPECT_EQ(output.Transform().Calibration()[15], 0);
    const std::string text = log.Text();
    EXPECT_NE(text.find("divides by zero"), std::string::npos);
    EXPECT_NE(text.find("not a finite number"), std::string::npos);
}

TEST_F(PointOutputTest, SmoothingSendsNothingUntilTheFrameEnd) {
    output.SetSmooth(true);
    // kSmoothNone keeps the smoothed points where they were given, so only the framing changes.
    output.Smoother().SetSmoothAlgorithm(kSmoothNone);
    output.OnTouchEvent(1, 0, 100, 100, 10, 10, 0, 0);
    // Held in the smoother until the frame end.
    EXPECT_TRUE(Take().empty());
    output.EndFrame();
    EXPECT_EQ(Take(), (std::vector<Rec>{{1, 4, 4242, 0, 0, 0}, {1, 0, 100, 100, 10, 10}, {1, 5, 0, 0, 0, 0}}));
    // An up spreads over three numbered frames.
    output.OnTouchEvent(1, 2, 120, 100, 10, 10, 0, 0);
    output.EndFrame();
    // Frames 2 to 4 carry the up's position: two moves, then the up.
    EXPECT_EQ(Take(), (std::vector<Rec>{{2, 4, 4242, 0, 0, 0}, {1, 1, 120, 100, 10, 10}, {2, 5, 0, 0, 0, 0},
                                        {3, 4, 4242, 0, 0, 0}, {1, 1, 120, 100, 10, 10}, {3, 5, 0, 0, 0, 0},
                                        {4, 4, 4242, 0, 0, 0}, {1, 2, 120, 100, 10, 10}, {4, 5, 0, 0, 0, 0}}));
}

TEST_F(PointOutputTest, NormalisesFromTheLedAreaInsideTheBezel) {
    OutputArea area;
    area.ledAreaLeft = 10;
    area.ledAreaTop = 20;
    area.ledAreaWidth = 820;
    area.ledAreaHeight = 532;
    area.bezelLeft = 4;
    area.bezelTop = 6;
    area.bezelWidthSum = 8;
    area.bezelHeightSum = 20;
    // Widths are scaled but not calibrated: 8.12 x 32768 / 812 = 327.68 and 5.12 x 32768 / 512 =
    // 327.68, both truncated to 327.
    ASSERT_TRUE(output.SetArea(area));
    // A = 812, B = 512: (14 + 406, 26 + 256) is the middle.
    EXPECT_EQ(Single(420, 282, 8.12f, 5.12f), (Rec{1, 0, 16384, 16384, 327, 327}));
    // An inner width of 820 - 820 = 0 would divide by zero, so this area is refused.
    area.bezelWidthSum = 820;
    test_support::ScopedLogCapture log;
    EXPECT_FALSE(output.SetArea(area));
    EXPECT_NE(log.Text().find("output area refused"), std::string::npos);
}

TEST_F(PointOutputTest, StrategyPicksTheSmootherRuleAfterCalibration) {
    output.SetSmooth(true);
    std::vector<std::pair<int, int>> asked;
    // The callback is asked for a name at a point, and the table maps that name to a smoother
    // rule.
    output.Strategy().Configure(true, [&](std::int32_t x, std::int32_t y) {
        asked.push_back({x, y});
        return std::string("Viewer");
    }, {{"viewer", kSmoothLessLatency}}, kSmoothMoreSmooth);
    output.Transform().SetReverse(kReverseOnlyX);
    output.OnTouchEvent(1, 0, 1000, 2000, 10, 10, 0, 0);
    ASSERT_EQ(asked.size(), 1u);
    // The point the strategy was asked about is already mirrored: 32768 - 1000 = 31768.
    EXPECT_EQ(asked[0], std::make_pair(31768, 2000));
    // The table's rule reached the smoother through the constructor's lambda.
    EXPECT_EQ(output.Smoother().Algorithm(), kSmoothLessLatency);
}

TEST_F(PointOutputTest, AveragerAndAntiJitterSitOnThePath) {
    output.Averager().Configure(true, 20);
    ParserSettings::AntiJitter jitter;
    jitter.use = true;
    jitter.distance_to_move = 1000;
    // A distance_to_move of 1000 exceeds the later move of (100, 50).
    jitter.wait_time_of_init = 100000;
    output.AntiJitter().Configure(jitter);
    output.OnTouchEvent(1, 0, 1000, 1000, 10, 10, 0, 0);
    output.EndFrame();
    output.OnTouchEvent(1, 1, 1000, 1000, 10, 10, 0, 0);
    output.EndFrame();
    // The first two frames only feed the averager and the filter, so their records are dropped.
    Take();
    output.OnTouchEvent(1, 1, 1100, 1050, 70, 70, 0, 0);
    output.EndFrame();
    // Held at the down; the width is the trimmed mean of 10, 10, 70.
    EXPECT_EQ(Take()[1], (Rec{1, 1, 1000, 1000, 10, 10}));
}

class RecordingSender : public FrameSender {
public:
    // Numbers frames like PointOutput: the counter rises at each begin, and the begin's x holds
    // the time.
    void SendFrameBegin(std::uint32_t time) override {
        ++counter;
        sent.push_back({counter, 4, static_cast<int>(time), 0, 0, 0});
    }
    void SendTouchPoint(float x, float y, float w, float h, std::int32_t type, std::int32_t id) override {
        sent.push_back({id, type, static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                        static_cast<int>(h)});
    }
    void SendSmoothedFrame(const SmoothedFrame& points) override {
        SendFrameBegin(0);
        for (const auto& p : points) {
            SendTouchPoint(p.x, p.y, p.w, p.h, p.type, p.id);
        }
        // Smoother sub-frames are begun with time 0 and ended with the counter as id, which is how
        // they appear in the expected records.
        SendTouchPoint(0, 0, 0, 0, 5, counter);
    }
    std::int32_t FrameCounter() const override { return counter; }
    // Counts restarts, so tests can see which frame caused one.
    void ForgetSentPoints() override { ++forgotten; }

    std::int32_t counter = 0;
    int forgotten = 0;
    std::vector<Rec> sent;
};

// Builds a frame as QueueTouchForDispatcher queues it: a type 4 begin with the time, the points,
// then a type 5 end.
DispatchFrameList QueuedFrame(std::uint32_t time, std::vector<DispatchTouchPoint> points) {
    DispatchTouchPoint begin;
    begin.type = 4;
    begin.frameTime = time;
    DispatchFrameList frame{begin};
    frame.insert(frame.end(), points.begin(), points.end());
    DispatchTouchPoint end;
    end.type = 5;
    frame.push_back(end);
    return frame;
}

DispatchTouchPoint Point(int id, int type, float x, float y) {
    DispatchTouchPoint p;
    p.id = id;
    p.type = type;
    p.x = x;
    p.y = y;
    p.w = 10;
    p.h = 10;
    return p;
}

TEST(OutputDispatcher, RepeatsTheMovesOfTheLastFrameThenTakesTheNext) {
    platform::FakeClock clock;
    RecordingSender sender;
    OutputDispatcher dispatcher(sender, clock);
    // A period of 16 ms and two repeats of the last frame's moves.
    dispatcher.Configure(16, 2);  // the turns below are driven by hand
    dispatcher.Smoother().SetSmoothAlgorithm(kSmoothNone);
    for (const auto& frame : {QueuedFrame(100, {Point(1, 0, 50, 50), Point(2, 0, 70, 70)}),
                              QueuedFrame(116, {Point(1, 1, 60, 50), Point(2, 2, 80, 70)})}) {
        for (const auto& p : frame) {
            dispatcher.Append(p);
        }
    }
    EXPECT_EQ(dispatcher.QueuedFrames(), 2u);
    ASSERT_TRUE(dispatcher.Turn());  // the downs: nothing kept
    sender.sent.clear();
    ASSERT_TRUE(dispatcher.Turn());  // the move and the up
    ASSERT_TRUE(dispatcher.Turn());  // first repeat
    ASSERT_TRUE(dispatcher.Turn());  // second repeat
    // The fifth turn finds no frame queued and no repeat left.
    EXPECT_FALSE(dispatcher.Turn());
    // Frame 2 sends touch 1's move and touch 2's up as a move. The smoother's sub-frames 3 and 4
    // then finish touch 2, and frames 5 and 6 repeat only touch 1's move with the queued time 116,
    // touch 2 being up.
    const std::vector<Rec> expected = {
        {2, 4, 116, 0, 0, 0}, {1, 1, 60, 50, 10, 10}, {2, 1, 80, 70, 10, 10}, {2, 5, 0, 0, 0, 0},
        // The up leaves its raw move and the up in the smoother's sub-frames.
        {3, 4, 0, 0, 0, 0}, {2, 1, 80, 70, 10, 10}, {3, 5, 0, 0, 0, 0},
        {4, 4, 0, 0, 0, 0}, {2, 2, 80, 70, 10, 10}, {4, 5, 0, 0, 0, 0},
        {5, 4, 116, 0, 0, 0}, {1, 1, 60, 50, 10, 10}, {5, 5, 0, 0, 0, 0},
        {6, 4, 116, 0, 0, 0}, {1, 1, 60, 50, 10, 10}, {6, 5, 0, 0, 0, 0},
    };
    EXPECT_EQ(sender.sent, expected);
}

TEST(OutputDispatcher, StopSendsEveryQueuedFrameAndRefusedPointsAreDropped) {
    RecordingSender sender;
    {
        OutputDispatcher dispatcher(sender, platform::SystemClock());
        for (int i = 0; i < 5; ++i) {
            // Five frames of one point each, all with id 1000.
            for (const auto& p : QueuedFrame(static_cast<std::uint32_t>(i), {Point(1000, 0, 1, 1)})) {
                dispatcher.Append(p);
            }
        }
        // Stop follows at once, well inside the 1000 ms period.
        dispatcher.Start(1000, 0);
        dispatcher.Stop();
        EXPECT_EQ(dispatcher.QueuedFrames(), 0u);
    }
    int begins = 0;
    for (const Rec& r : sender.sent) {
        EXPECT_NE(std::get<0>(r), -1);
        begins += std::get<1>(r) == 4;
    }
    // One begin per queued frame: all five were sent by Stop, and no record with id -1 reached the
    // sender.
    EXPECT_EQ(begins, 5);
}

// The smoothing of the shipped parser text in output units, as the screen's
// set-up converts it for a 1040 x 585 mm frame.
SmoothSettings ShippedSmoothing() {
    SmoothSettings s;
    s.distance_of_sawtooth = 120;
    s.fitting_ratio_for_most_smooth = 10;
    s.distance_for_fitting_upper = 322;
    s.distance_for_fitting_lower = 161;
    s.angle_for_fitting = 0.349;
    s.wait_distance = 3.0 * 40.3;
    s.curve_segment_length = 0.5 * 40.3;
    return s;
}

TEST(PointOutputCalibration, ATouchHeldStillLeavesThroughANewMatrixFromTheNextFrameOn) {
    for (const std::int32_t algorithm : {kSmoothNone, kSmoothMoreSmooth, kSmoothLessLatency, kSmoothMostSmooth,
                                         kSmoothBalanced}) {
        platform::FakeClock clock;
        PointOutput output(clock);
        OutputArea area;
        area.ledAreaWidth = 32768;
        area.ledAreaHeight = 32768;
        ASSERT_TRUE(output.SetArea(area));
        output.SetSmooth(true);
        // One interpolated frame per real one, so every check below also covers interpolated
        // records.
        output.SetInterpolateCount(1);
        output.Smoother().ConfigureSmoother(ShippedSmoothing());
        output.Smoother().SetSmoothAlgorithm(algorithm);
        std::vector<TouchPointData> records;
        output.SetOwner([&records](const TouchPointData* p, void*) { records.push_back(*p); }, nullptr);
        auto frame = [&](std::int32_t kind) {
            records.clear();
            output.OnTouchEvent(1, kind, 10000, 12000, 300, 300, 0, 0);
            output.EndFrame();
        };
        frame(kTouchDown);
        // Twenty still frames let each algorithm settle on the touch.
        for (int i = 0; i < 20; ++i) frame(kTouchMove);
        ASSERT_FALSE(records.empty());
        EXPECT_NEAR(records[1].x, 10000, 1) << algorithm;
        EXPECT_NEAR(records[1].y, 12000, 1) << algorithm;

        // Scales by 0.5 and shifts by (8192, 4096): x = 0.5 x 10000 + 8192 = 13192 and y = 0.5 x
        // 12000 + 4096 = 10096; W is 1, so truncation removes the + 0.5.
        ASSERT_TRUE(output.Transform().SetCalibration({0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1, 0, 8192, 4096, 0, 1}));
        // The matrix bumps the generation, so the next frame's first point restarts the smoother
        // and makes dispatch_ forget its last points; every move of each frame, interpolated ones
        // included, is already at the new place.
        for (int i = 0; i < 3; ++i) {
            frame(kTouchMove);
            int moves = 0;
            for (const TouchPointData& r : records) {
                if (r.type != kTouchMove) continue;
                ++moves;
                EXPECT_EQ(r.x, 13192) << "algorithm " << algorithm << ", frame " << i;
                EXPECT_EQ(r.y, 10096) << "algorithm " << algorithm << ", frame " << i;
            }
            EXPECT_GT(moves, 0) << algorithm;
        }
        // Lifted where it rests, in the new space.
        frame(kTouchUp);
        const auto up = std::find_if(records.begin(), records.end(), [](const TouchPointData& r) {
            return r.type == kTouchUp;
        });
        ASSERT_NE(up, records.end()) << algorithm;
        EXPECT_EQ(up->x, 13192) << algorithm;
    }
}

TEST(PointOutputCalibration, AnUnchangedMatrixKeepsTheSmoothingOfAStillTouch) {
    platform::FakeClock clock;
    PointOutput output(clock);
    OutputArea area;
    area.ledAreaWidth = 32768;
    area.ledAreaHeight = 32768;
    ASSERT_TRUE(output.SetArea(area));
    output.SetSmooth(true);
    output.Smoother().ConfigureSmoother(ShippedSmoothing());
    output.Smoother().SetSmoothAlgorithm(kSmoothMostSmooth);
    std::vector<TouchPointData> records;
    output.SetOwner([&records](const TouchPointData* p, void*) { records.push_back(*p); }, nullptr);
    output.OnTouchEvent(1, kTouchDown, 10000, 12000, 300, 300, 0, 0);
    output.EndFrame();
    output.OnTouchEvent(1, kTouchMove, 10000, 12000, 300, 300, 0, 0);
    output.EndFrame();
    output.OnTouchEvent(1, kTouchMove, 10000, 12000, 300, 300, 0, 0);
    output.EndFrame();
    // Jitter of less than the sawtooth distance is held back as before.
    records.clear();
    output.OnTouchEvent(1, kTouchMove, 10050, 12000, 300, 300, 0, 0);
    output.EndFrame();
    // One frame of three records: begin, the held point, end.
    ASSERT_EQ(records.size(), 3u);
    // No transform changed, so the smoother was not restarted and still holds 10000 against a move
    // of 50.
    EXPECT_EQ(records[1].x, 10000);
}

TEST(OutputDispatcher, AFrameAfterATransformChangeStartsTheSmoothingAgain) {
    platform::FakeClock clock;
    RecordingSender sender;
    OutputDispatcher dispatcher(sender, clock);
    dispatcher.Configure(16, 0);
    dispatcher.Smoother().ConfigureSmoother(ShippedSmoothing());
    dispatcher.Smoother().SetSmoothAlgorithm(kSmoothMostSmooth);
    auto play = [&](DispatchFrameList frame, bool restart) {
        // The flag on the begin is the one QueueTouchForDispatcher sets from TransformChanged.
        frame.front().restart = restart;
        for (const auto& p : frame) dispatcher.Append(p);
        sender.sent.clear();
        EXPECT_TRUE(dispatcher.Turn());
    };
    play(QueuedFrame(0, {Point(1, 0, 5000, 5000)}), false);
    for (int i = 0; i < 5; ++i) play(QueuedFrame(0, {Point(1, 1, 5000, 5000)}), false);
    // No restart was asked for, so ForgetSentPoints has not run.
    EXPECT_EQ(sender.forgotten, 0);
    play(QueuedFrame(0, {Point(1, 1, 9000, 7000)}), true);
    EXPECT_EQ(sender.forgotten, 1);
    ASSERT_EQ(sender.sent.size(), 3u);
    // The jump from 5000 to 9000 arrives unsmoothed, since the smoothing starts again at this
    // frame.
    EXPECT_EQ(sender.sent[1], (Rec{1, 1, 9000, 7000, 10, 10}));
}

TEST_F(PointOutputTest, DispatcherThreadSendsCalibratedFramesAtItsPeriod) {
    // The fake clock advances by itself, so the dispatcher thread's periods pass.
    clock.SetAutoAdvance(true);
    output.Transform().SetReverse(kReverseOnlyX);
    output.StartDispatcher(5, 0);
    output.Dispatcher().Smoother().SetSmoothAlgorithm(kSmoothNone);
    output.OnTouchEvent(1, 0, 1000, 2000, 10, 10, 0, 0);
    output.EndFrame();
    std::vector<Rec> got;
    // Polls for up to about 2 s until the frame's three records arrive.
    for (int i = 0; i < 1000 && got.size() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto more = Take();
        got.insert(got.end(), more.begin(), more.end());
    }
    output.StopDispatcher();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (Rec{1, 4, 4242, 0, 0, 0}));
    // Reverse X: 32768 - 1000 = 31768.
    EXPECT_EQ(got[1], (Rec{1, 0, 31768, 2000, 10, 10}));
    EXPECT_EQ(got[2], (Rec{1, 5, 32767, 0, 0, 0}));  // transformed as on the direct path
}

// A frame's property may come again while the dispatcher thread sends: the
// frame's thread then sets up the stages that thread sends through (a race the
// thread sanitizer's build sees unless they take it).
TEST_F(PointOutputTest, APropertyWhileTheDispatcherSendsSetsUpItsStages) {
    clock.SetAutoAdvance(true);
    output.StartDispatcher(1, 0);
    output.Dispatcher().Smoother().SetSmoothAlgorithm(kSmoothNone);
    ParserSettings::AntiJitter hold;
    hold.use = true;
    hold.distance_to_move = 100000;
    hold.wait_time_of_init = 100000000;
    std::vector<Rec> got;
    const auto receive = [&](std::size_t count) {
        return testing_support::WaitUntil([&] {
            auto more = Take();
            got.insert(got.end(), more.begin(), more.end());
            return got.size() >= count;
        });
    };
    constexpr int kFrames = 50;
    std::atomic<bool> sent{false};
    // Keeps configuring the stages the dispatcher thread sends through until every frame has
    // arrived.
    std::thread property([&] {
        while (!sent) {
            output.AntiJitter().Configure(hold);
            output.SetInterpolateCount(0);
            std::this_thread::yield();
        }
    });
    output.OnTouchEvent(1, 0, 1000, 1000, 10, 10, 0, 0);
    output.EndFrame();
    for (int i = 1; i < kFrames; ++i) {
        output.OnTouchEvent(1, 1, static_cast<float>(1000 + 10 * i), 1000, 10, 10, 0, 0);
        output.EndFrame();
    }
    // Without interpolation each frame gives three records.
    EXPECT_TRUE(receive(3 * kFrames));
    sent = true;
    property.join();
    // A touch that comes down once the property is set is held where it came down.
    output.OnTouchEvent(2, 0, 2000, 2000, 10, 10, 0, 0);
    output.EndFrame();
    output.OnTouchEvent(2, 1, 2100, 2100, 10, 10, 0, 0);
    output.EndFrame();
    EXPECT_TRUE(receive(3 * (kFrames + 2)));
    output.StopDispatcher();
    ASSERT_EQ(got.size(), 3u * (kFrames + 2));
    // got[size - 2] is the last frame's point, the move to (2100, 2100), held at the down.
    EXPECT_EQ(got[got.size() - 2], (Rec{2, 1, 2000, 2000, 10, 10}));
}

}  // namespace
}  // namespace KX_MT_Service
