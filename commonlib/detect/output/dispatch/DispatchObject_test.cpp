#include "commonlib/detect/output/dispatch/DispatchObject.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace KX_MT_Service {
namespace {

using PointRec = std::tuple<int, int, int, int>;  // id, type, x, y

class DispatchTest : public ::testing::Test {
protected:
    void Feed(std::vector<TouchPointData> points, std::int32_t time = 777) {
        dispatch.Dispatch({99, kFrameBegin, time, 0, 0, 0, nullptr}, callback, this);
        for (const auto& p : points) {
            dispatch.Dispatch(p, callback, this);
        }
        dispatch.Dispatch({99, kFrameEnd, 0, 0, 0, 0, nullptr}, callback, this);
    }
    std::vector<PointRec> Take() { return std::exchange(sent, {}); }

    static TouchPointData P(int id, int type, int x, int y, int w = 10, int h = 10) {
        return {id, type, x, y, w, h, nullptr};
    }

    DispatchObject dispatch;
    std::vector<PointRec> sent;
    std::vector<TouchPointData> full;
    TouchPointCallback callback = [](const TouchPointData* p, void* user) {
        auto* self = static_cast<DispatchTest*>(user);
        self->sent.emplace_back(p->id, p->type, p->x, p->y);
        self->full.push_back(*p);
    };
};

TEST_F(DispatchTest, DirectSendsEveryRecordAtOnce) {
    dispatch.Dispatch(P(3, kTouchDown, 5, 6), callback, this);
    EXPECT_EQ(Take(), std::vector<PointRec>{PointRec(3, 0, 5, 6)});
}

TEST_F(DispatchTest, CountOneSendsTheMidpointFrameFirst) {
    dispatch.SetInterpolateCount(1);
    Feed({P(1, kTouchDown, 100, 100)});
    Take();
    Feed({P(1, kTouchMove, 110, 104)});
    EXPECT_EQ(Take(), (std::vector<PointRec>{{2, 4, 777, 0}, {1, 1, 105, 102}, {2, 5, 0, 0},
                                        {3, 4, 777, 0}, {1, 1, 110, 104}, {3, 5, 0, 0}}));
}

// Each intermediate value rounds from the previous one, so a half step
// overshoots: 101, 102, 103, then the real 102.
TEST_F(DispatchTest, StepwiseRoundingFromThePreviousIntermediateValue) {
    struct Case {
        int to;
        std::vector<int> xs;
    };
    for (const Case& c : {Case{102, {101, 102, 103, 102}}, Case{101, {100, 100, 100, 101}}}) {
        DispatchObject d;
        d.SetInterpolateCount(3);
        std::vector<int> xs;
        TouchPointCallback cb = [&](const TouchPointData* p, void*) {
            if (p->id == 1 && p->type == kTouchMove) {
                xs.push_back(p->x);
            }
        };
        for (const auto& p : {P(1, kTouchDown, 100, 50), P(0, kFrameEnd, 0, 0), P(1, kTouchMove, c.to, 50),
                              P(0, kFrameEnd, 0, 0)}) {
            d.Dispatch(p, cb, nullptr);
        }
        EXPECT_EQ(xs, c.xs) << c.to;
    }
}

TEST_F(DispatchTest, OnlyDownsSendNoIntermediateFrame) {
    dispatch.SetInterpolateCount(2);
    Feed({P(1, kTouchDown, 100, 100), P(2, kTouchDown, 200, 200)});
    EXPECT_EQ(Take(), (std::vector<PointRec>{{1, 4, 777, 0}, {1, 0, 100, 100}, {2, 0, 200, 200}, {1, 5, 0, 0}}));
}

TEST_F(DispatchTest, AnUpIsSteppedAsAMoveAndForgotten) {
    dispatch.SetInterpolateCount(1);
    Feed({P(1, kTouchDown, 100, 100)});
    Take();
    Feed({P(1, kTouchUp, 120, 100)});
    EXPECT_EQ(Take(), (std::vector<PointRec>{{2, 4, 777, 0}, {1, 1, 110, 100}, {2, 5, 0, 0},
                                        {3, 4, 777, 0}, {1, 2, 120, 100}, {3, 5, 0, 0}}));
    EXPECT_FALSE(dispatch.HasLastPoint(1));
}

TEST_F(DispatchTest, WidthAndHeightAreSteppedToo) {
    dispatch.SetInterpolateCount(1);
    Feed({P(1, kTouchDown, 0, 0, 10, 20)});
    full.clear();
    Feed({P(1, kTouchMove, 0, 0, 20, 40)});
    ASSERT_EQ(full.size(), 6u);
    EXPECT_EQ(full[1].w, 15);
    EXPECT_EQ(full[1].h, 30);
}

TEST_F(DispatchTest, AMoveWithoutALastPointStartsWhereItIs) {
    dispatch.SetInterpolateCount(1);
    Feed({P(4, kTouchMove, 3000, 4000)});
    EXPECT_EQ(Take(), (std::vector<PointRec>{{1, 4, 777, 0}, {4, 1, 3000, 4000}, {1, 5, 0, 0},
                                        {2, 4, 777, 0}, {4, 1, 3000, 4000}, {2, 5, 0, 0}}));
}

TEST_F(DispatchTest, ADownAfterALostUpStepsFromTheNewDown) {
    dispatch.SetInterpolateCount(1);
    Feed({P(1, kTouchDown, 100, 100)});
    Feed({P(1, kTouchDown, 5000, 5000)});
    Take();
    Feed({P(1, kTouchMove, 5010, 5000)});
    EXPECT_EQ(std::get<2>(Take()[1]), 5005);
}

}  // namespace
}  // namespace KX_MT_Service
