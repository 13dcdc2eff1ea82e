/*
 * Checks the gesture vocabulary against fixed expectations. The tests cover name and alias lookup,
 * the round trip from code to name to code, the opposite pairs with their one-way exceptions,
 * client numbering, and the deep copy of GestureRecord.
 */
#include "service/gesture/vocabulary/GestureVocabulary.h"

#include <set>

#include <gtest/gtest.h>

#include "service/gesture/vocabulary/GestureRecord.h"

namespace KX_MT_Service {
namespace {

TEST(GestureVocabulary, NamesAndAliasesMapToCodes) {
    const struct {
        const char* name;
        int code;
    } cases[] = {
        {"touchstart", 0},         {"down", 1},          {"downatrightbottom", 5},     {"clickterminate", 85},
        {"touchend", 90},          {"multiareashrink", 82}, {"multipinch", 82},         {"nearparrelmove", 45},
        {"rotateanticlock", 37},   {"rotateclock", 38},   {"nearparreldownatlefttop", 41},
        {"nearparrelmovedown", 52}, {"Down", -1},          {"", -1},                    {"clicks", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GestureCodeFromName(c.name), c.code) << c.name;
    }
}

TEST(GestureVocabulary, EveryCodeHasOneDistinctNameThatMapsBack) {
    std::set<std::string> names;
    for (int code = 0; code < kGestureCodeCount; ++code) {
        const std::string name = GestureCodeName(code);
        ASSERT_FALSE(name.empty()) << code;
        EXPECT_EQ(GestureCodeFromName(name), code) << name;
        names.insert(name);
    }
    // The vocabulary has 91 codes, 0 to 90, and each has its own name; aliases never come back
    // from GestureCodeName.
    EXPECT_EQ(names.size(), 91u);
    EXPECT_EQ(GestureCodeName(255), "");
    EXPECT_EQ(GestureCodeName(-1), "");
}

TEST(GestureVocabulary, Opposites) {
    const struct {
        int code;
        int opposite;
    } cases[] = {{8, 85}, {85, 255}, {82, 84}, {84, 82}, {83, 255}, {1, 7}, {7, 1}, {2, 7}, {17, 19}, {19, 17},
                 {18, 20}, {86, 89}, {89, 86}, {65, 71}, {71, 65}, {255, 255}, {91, 255}, {-3, 255}};
    for (const auto& c : cases) {
        EXPECT_EQ(OppositeGestureCode(c.code), c.opposite) << c.code;
    }
}

TEST(GestureVocabulary, OppositesArePairedExceptTheTerminators) {
    for (int code = 0; code < kGestureCodeCount; ++code) {
        const int opposite = OppositeGestureCode(code);
        // These skips cover the many-to-one pairs: corner downs all point at up, near-parallel and
        // multi corner downs point at their up, and clicks point at clickterminate, but each of
        // those targets pairs back with only one code.
        if (opposite == kGestureNone || opposite == kGestureClickTerminate ||
            (opposite == kGestureUp && code != kGestureDown) || opposite == kGestureNearParallelUp ||
            opposite == kGestureMultiUp) {
            continue;
        }
        EXPECT_EQ(OppositeGestureCode(opposite), code) << code;
    }
}

TEST(GestureVocabulary, ClientCodesAndTouchKinds) {
    const struct {
        int code;
        int client;
    } cases[] = {{0, 0}, {1, 1}, {2, -1}, {65, 53}, {70, 58}, {71, 59}, {78, 60}, {81, 63},
                 {90, 128}, {13, -1}, {85, -1}, {255, -1}, {100, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(ClientGestureCode(c.code), c.client) << c.code;
    }
    const int kinds[] = {0, 1, 2, -1, -1, -1};
    for (int kind = 0; kind < 6; ++kind) {
        EXPECT_EQ(ClientTouchKind(kind), kinds[kind]);
    }
    EXPECT_EQ(ClientTouchKind(-1), -1);
    EXPECT_EQ(ClientTouchKind(6), -1);
}

TEST(GestureRecord, ConstructorSizesParametersAndStartsAsTouchEnd) {
    GestureRecord record(3);
    EXPECT_EQ(record.code, kGestureTouchEnd);
    EXPECT_EQ(record.param_count, 3);
    EXPECT_EQ(record.params, (std::vector<double>{0.0, 0.0, 0.0}));
    EXPECT_EQ(record.keep, 0);
    record.params[1] = 5.0;
    record.keep = 1;
    // Changing the original after the copy leaves the copy's parameters unchanged, and keep is
    // copied along with them.
    GestureRecord copy = record;
    record.params[1] = 6.0;
    EXPECT_EQ(copy.params[1], 5.0);
    EXPECT_EQ(copy.keep, 1);
}

}  // namespace
}  // namespace KX_MT_Service
