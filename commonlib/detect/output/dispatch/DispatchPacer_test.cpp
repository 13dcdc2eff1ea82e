#include "commonlib/detect/output/dispatch/DispatchPacer.h"

#include <gtest/gtest.h>

#include <vector>

#include "commonlib/detect/output/dispatch/OutputDispatcher.h"
#include "platform/clock/FakeClock.h"

namespace KX_MT_Service {
namespace {

// Runs turns as the dispatcher thread does, with each turn's work taking
// `work[i]` ms of the fake clock; returns the clock at the start of each turn.
template <typename TurnFn>
std::vector<std::uint64_t> Pace(platform::FakeClock& clock, std::int32_t period, const std::vector<int>& work,
                                TurnFn turn) {
    DispatchPacer pacer;
    pacer.SetPeriod(period);
    std::vector<std::uint64_t> starts;
    for (int w : work) {
        clock.AdvanceMs(static_cast<std::uint64_t>(pacer.Wait()));
        starts.push_back(clock.NowMs());
        turn();
        clock.AdvanceMs(static_cast<std::uint64_t>(w));
        pacer.Charge(w);
    }
    return starts;
}

TEST(DispatchPacer, OneTurnPerPeriodAndAnOverrunIsCaughtUp) {
    platform::FakeClock clock(std::chrono::system_clock::time_point{}, 1000);
    EXPECT_EQ(Pace(clock, 16, {4, 4, 4, 4}, [] {}), (std::vector<std::uint64_t>{1000, 1016, 1032, 1048}));
    platform::FakeClock late(std::chrono::system_clock::time_point{}, 1000);
    // The second turn overruns by 4 ms: the third starts at once, the fourth is back on the beat.
    EXPECT_EQ(Pace(late, 16, {4, 20, 4, 4}, [] {}), (std::vector<std::uint64_t>{1000, 1016, 1036, 1048}));
}

class TimedSender : public FrameSender {
public:
    explicit TimedSender(platform::Clock& clock) : clock_(clock) {}
    void SendFrameBegin(std::uint32_t) override {
        ++counter;
        begins.push_back(clock_.NowMs());
    }
    void SendTouchPoint(float x, float, float, float, std::int32_t type, std::int32_t) override {
        if (type == 1) {
            moves.push_back(x);
        }
    }
    void SendSmoothedFrame(const SmoothedFrame&) override {}
    std::int32_t FrameCounter() const override { return counter; }
    void ForgetSentPoints() override {}

    std::int32_t counter = 0;
    std::vector<std::uint64_t> begins;
    std::vector<float> moves;

private:
    platform::Clock& clock_;
};

TEST(DispatchPacer, DispatcherSendsAndRepeatsFramesAtItsRate) {
    platform::FakeClock clock(std::chrono::system_clock::time_point{}, 1000);
    TimedSender sender(clock);
    OutputDispatcher dispatcher(sender, clock);
    dispatcher.Configure(16, 2);
    dispatcher.Smoother().SetSmoothAlgorithm(kSmoothNone);
    auto queue = [&](std::int32_t type, float x) {
        DispatchTouchPoint begin;
        begin.type = 4;
        DispatchTouchPoint point;
        point.id = 1;
        point.type = type;
        point.x = x;
        DispatchTouchPoint end;
        end.type = 5;
        for (const auto& p : {begin, point, end}) {
            dispatcher.Append(p);
        }
    };
    queue(0, 100);
    queue(1, 200);
    queue(1, 300);
    Pace(clock, 16, {2, 2, 2, 2, 2, 2}, [&] { dispatcher.Turn(); });
    // Down, move, its two repeats, the next move, its first repeat: one frame per period.
    EXPECT_EQ(sender.begins, (std::vector<std::uint64_t>{1000, 1016, 1032, 1048, 1064, 1080}));
    EXPECT_EQ(sender.moves, (std::vector<float>{200, 200, 200, 300, 300}));
}

}  // namespace
}  // namespace KX_MT_Service
