/*
 * Drives DispatchObject through its callback and checks the exact records sent in direct and
 * interpolating modes, the rounding of stepped values, how last points are kept and dropped, and
 * what a count change inside a frame does. The fixture's Feed wraps points between a begin that
 * carries a time in x and an end. Its callback stores each record as an (id, type, x, y) tuple in
 * sent and in full in full. CheckStream and Written turn a sent stream into a verdict and a
 * readable line for the scripted cases.
 */
#include "commonlib/detect/output/dispatch/DispatchObject.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace KX_MT_Service {
namespace {

using PointRec = std::tuple<int, int, int, int>;  // id, type, x, y

class DispatchTest : public ::testing::Test {
protected:
    // The begins and ends carry id 99, but an interpolating object replaces the id with its own
    // frame number, as the expected tuples show.
    void Feed(std::vector<TouchPointData> points, std::int32_t time = 777) {
        dispatch.Dispatch({99, kFrameBegin, time, 0, 0, 0, nullptr}, callback, this);
        for (const auto& p : points) {
            dispatch.Dispatch(p, callback, this);
        }
        dispatch.Dispatch({99, kFrameEnd, 0, 0, 0, 0, nullptr}, callback, this);
    }
    // Returns what was sent and empties the list, so each expectation sees only what came after
    // the last Take.
    std::vector<PointRec> Take() { return std::exchange(sent, {}); }

    static TouchPointData P(int id, int type, int x, int y, int w = 10, int h = 10) {
        return {id, type, x, y, w, h, nullptr};
    }

    DispatchObject dispatch;
    std::vector<PointRec> sent;
    std::vector<TouchPointData> full;
    // The fixture passes itself as the user value, which is how this lambda with no captures
    // reaches sent and full.
    TouchPointCallback callback = [](const TouchPointData* p, void* user) {
        auto* self = static_cast<DispatchTest*>(user);
        self->sent.emplace_back(p->id, p->type, p->x, p->y);
        self->full.push_back(*p);
    };
};

// With the default count of 0, a down is passed on unchanged, even with no begin before it.
TEST_F(DispatchTest, DirectSendsEveryRecordAtOnce) {
    dispatch.Dispatch(P(3, kTouchDown, 5, 6), callback, this);
    EXPECT_EQ(Take(), std::vector<PointRec>{PointRec(3, 0, 5, 6)});
}

TEST_F(DispatchTest, CountOneSendsTheMidpointFrameFirst) {
    dispatch.SetInterpolateCount(1);
    Feed({P(1, kTouchDown, 100, 100)});
    Take();
    Feed({P(1, kTouchMove, 110, 104)});
    // The first feed used frame number 1, so the in-between frame is 2 and the real frame is 3;
    // the begins keep 777 in x and the ends carry zeros.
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
    // In the second case the step is 0.25: 100.25 rounds back to 100 every time, so x reaches 101
    // only in the real frame.
    for (const Case& c : {Case{102, {101, 102, 103, 102}}, Case{101, {100, 100, 100, 101}}}) {
        DispatchObject d;
        d.SetInterpolateCount(3);
        std::vector<int> xs;
        TouchPointCallback cb = [&](const TouchPointData* p, void*) {
            if (p->id == 1 && p->type == kTouchMove) {
                xs.push_back(p->x);
            }
        };
        // Only ends are fed, so the first down opens a frame itself, and the begins sent are
        // copies of the default stored begin.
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
    // Downs alone leave nothing to step, so a count of 2 still gives a single frame.
    EXPECT_EQ(Take(), (std::vector<PointRec>{{1, 4, 777, 0}, {1, 0, 100, 100}, {2, 0, 200, 200}, {1, 5, 0, 0}}));
}

TEST_F(DispatchTest, AnUpIsSteppedAsAMoveAndForgotten) {
    dispatch.SetInterpolateCount(1);
    Feed({P(1, kTouchDown, 100, 100)});
    Take();
    Feed({P(1, kTouchUp, 120, 100)});
    // The up is stepped to 110 as a move, and only the real frame sends it as an up.
    EXPECT_EQ(Take(), (std::vector<PointRec>{{2, 4, 777, 0}, {1, 1, 110, 100}, {2, 5, 0, 0},
                                        {3, 4, 777, 0}, {1, 2, 120, 100}, {3, 5, 0, 0}}));
    EXPECT_FALSE(dispatch.HasLastPoint(1));
}

TEST_F(DispatchTest, WidthAndHeightAreSteppedToo) {
    dispatch.SetInterpolateCount(1);
    Feed({P(1, kTouchDown, 0, 0, 10, 20)});
    full.clear();
    Feed({P(1, kTouchMove, 0, 0, 20, 40)});
    // Two frames of begin, point and end make six records; full[1] is the in-between point.
    ASSERT_EQ(full.size(), 6u);
    EXPECT_EQ(full[1].w, 15);
    EXPECT_EQ(full[1].h, 30);
}

TEST_F(DispatchTest, AMoveWithoutALastPointStartsWhereItIs) {
    dispatch.SetInterpolateCount(1);
    Feed({P(4, kTouchMove, 3000, 4000)});
    // With no last point the step is 0, so the in-between frame repeats 3000, 4000.
    EXPECT_EQ(Take(), (std::vector<PointRec>{{1, 4, 777, 0}, {4, 1, 3000, 4000}, {1, 5, 0, 0},
                                        {2, 4, 777, 0}, {4, 1, 3000, 4000}, {2, 5, 0, 0}}));
}

TEST_F(DispatchTest, ADownAfterALostUpStepsFromTheNewDown) {
    dispatch.SetInterpolateCount(1);
    Feed({P(1, kTouchDown, 100, 100)});
    Feed({P(1, kTouchDown, 5000, 5000)});
    Take();
    Feed({P(1, kTouchMove, 5010, 5000)});
    // Index 1 is the in-between move: starting from the later down at 5000, halfway to 5010 is
    // 5005.
    EXPECT_EQ(std::get<2>(Take()[1]), 5005);
}

// What the owner of a digitizer relies on: records of known types, touches only
// inside a frame, begins and ends alternating, a move or an up only for a touch that is down. Returns
// the first fault, or the touches left down.
std::string CheckStream(const std::vector<TouchPointData>& sent) {
    bool open = false;
    std::map<int, bool> down;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const TouchPointData& p = sent[i];
        const std::string at = " at record " + std::to_string(i);
        if (p.type == kFrameBegin || p.type == kFrameEnd) {
            if (open != (p.type == kFrameEnd)) {
                return (open ? "a begin inside a frame" : "an end outside a frame") + at;
            }
            open = !open;
            continue;
        }
        if (p.type != kTouchDown && p.type != kTouchMove && p.type != kTouchUp) {
            return "a record of type " + std::to_string(p.type) + at;
        }
        if (!open) {
            return "touch " + std::to_string(p.id) + " outside a frame" + at;
        }
        // A down needs the touch to be up, and a move or up needs it to be down; a new map entry
        // starts as not down.
        if ((p.type == kTouchDown) == down[p.id]) {
            return "touch " + std::to_string(p.id) + (p.type == kTouchDown ? " down twice" : " not down") + at;
        }
        down[p.id] = p.type != kTouchUp;
    }
    // An empty result means the stream ended with no frame open and every touch lifted.
    std::string left = open ? "a frame left open;" : "";
    for (const auto& [id, isDown] : down) {
        if (isDown) {
            left += " touch " + std::to_string(id) + " left down";
        }
    }
    return left;
}

// The records as the cases below write them.
std::string Written(const std::vector<TouchPointData>& sent) {
    std::string text;
    for (const TouchPointData& p : sent) {
        if (p.type == kFrameBegin || p.type == kFrameEnd) {
            text += p.type == kFrameBegin ? "B" : "E";
        } else if (p.type >= kTouchDown && p.type <= kTouchUp) {
            // Indexing "DMU" by type works because down, move and up are 0, 1 and 2, as the
            // expected tuples above show.
            text += "DMU"[p.type] + std::to_string(p.id);
        } else {
            text += "type" + std::to_string(p.type) + ":" + std::to_string(p.id);
        }
        text += ' ';
    }
    return text;
}

// Each case is fed as written: B and E a frame's begin and end, D/M/U and an
// id a touch's down, move or up, C and a number a change of the count. The
// last frame of each moves or lifts a touch, so the count then in force
// decides how many frames it becomes.
TEST_F(DispatchTest, ACountChangedWithinAFrameLeavesNoTouchDownAndFramesPaired) {
    struct Case {
        const char* steps;
        int lastFrames;
    };
    const Case cases[] = {
        {"C2 B D1 C0 D2 E B M1 M2 E B U1 U2 E", 1},
        {"C2 B D3 E C0 B D1 C2 D2 E B M1 M2 E B U1 U2 U3 E", 3},
        {"C2 B D1 E B M1 D2 C0 E B U1 U2 E", 1},
        {"C0 B D1 E B M1 D2 C2 E B U1 U2 E", 3},
        // Back to interpolation: nothing held from before the change comes again.
        {"C2 B D1 C0 D2 E B U1 M2 E B D1 C3 E B M1 U2 E B U1 E", 4},
        // A frame that lost its end is sent before the new count applies.
        {"C2 B D1 E B U1 D2 C0 B M2 E B U2 E", 1},
    };
    for (const Case& c : cases) {
        DispatchObject d;
        std::vector<TouchPointData> got;
        // Only begins sent at or after the last fed begin are counted below.
        std::size_t lastBegin = 0;
        const TouchPointCallback cb = [&](const TouchPointData* p, void*) { got.push_back(*p); };
        std::istringstream in(c.steps);
        // Each touch record is 40 further along in x, so every move or up differs from where its
        // touch was last sent.
        int x = 1000;
        for (std::string step; in >> step;) {
            // A step's number follows its letter; a bare B or E gets 0.
            const int n = step.size() > 1 ? std::stoi(step.substr(1)) : 0;
            switch (step[0]) {
            case 'C':
                d.SetInterpolateCount(n);
                continue;
            case 'B':
                lastBegin = got.size();
                d.Dispatch({0, kFrameBegin, 777, 0, 0, 0, nullptr}, cb, nullptr);
                continue;
            case 'E':
                d.Dispatch({0, kFrameEnd, 0, 0, 0, 0, nullptr}, cb, nullptr);
                continue;
            default:
                break;
            }
            const int type = step[0] == 'D' ? kTouchDown : step[0] == 'M' ? kTouchMove : kTouchUp;
            x += 40;
            d.Dispatch(P(n, type, x, 500), cb, nullptr);
        }
        // Every case must end with frames paired and no touch left down, however the count
        // changed.
        EXPECT_EQ(CheckStream(got), "") << c.steps << "\nsent " << Written(got);
        int lastFrames = 0;
        for (std::size_t i = lastBegin; i < got.size(); ++i) {
            lastFrames += got[i].type == kFrameBegin ? 1 : 0;
        }
        // The last frame gives count plus one frames when it interpolates and a single frame when
        // it is sent directly.
        EXPECT_EQ(lastFrames, c.lastFrames) << c.steps;
    }
}

}  // namespace
}  // namespace KX_MT_Service
