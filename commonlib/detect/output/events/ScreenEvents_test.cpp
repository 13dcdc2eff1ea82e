/*
 * Runs ScreenEvents against its own EventBuilder, whose hook copies every record it sees into
 * seen, so each test checks what the handlers post and what the drain replays.
 */
#include "commonlib/detect/output/events/ScreenEvents.h"

#include <gtest/gtest.h>

#include <vector>

namespace KX_MT_Service {
namespace {

struct Seen {
    std::int32_t category;
    std::int32_t code;
    std::string text;
    std::u16string wide;
    std::int64_t number;
};

void Record(const EventValue& record, void* user) {
    static_cast<std::vector<Seen>*>(user)->push_back(
        {record.category, record.code, record.GetText(), record.GetWideText(), record.value.AsInt()});
}

class ScreenEventsTest : public ::testing::Test {
protected:
    ScreenEventsTest() {
        builder.AddHook(&Record, &seen);
        events.SetSerial(u"KX1234567890");
    }

    EventBuilder builder;
    std::vector<Seen> seen;
    // Declared after builder, so the reference it takes is to an already constructed builder.
    ScreenEvents events{builder};
};

TEST_F(ScreenEventsTest, PowerStatesRecordChangesOnlyAndKeepOneRecord) {
    // The first 1 posts code 1, the second 1 is a repeat, 0 posts code 0, 3 is skipped and the
    // last 0 is a repeat. Both records are power records, and the set keeps only one of them.
    for (int state : {1, 1, 0, 3, 0}) {
        events.OnPowerSupplyState(state);
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].category, 7);
    EXPECT_EQ(seen[0].code, 1);
    EXPECT_EQ(seen[0].text, "KX1234567890");
    EXPECT_EQ(seen[1].code, 0);
    EXPECT_EQ(events.KeptCount(), 1u);
}

TEST_F(ScreenEventsTest, LightInstabilityIsRecordedOnce) {
    events.OnLightInstability();
    events.OnLightInstability();
    events.OnLightInstability();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].category, 8);
    EXPECT_EQ(seen[0].code, 1);
    EXPECT_EQ(seen[0].wide, u"KX1234567890");
}

TEST_F(ScreenEventsTest, DrainAnnouncesEveryKeptRecordWithCodeThreeInSetOrder) {
    events.OnLightInstability();
    events.OnPowerSupplyState(2);
    events.PostPropertyEvent(kScreenEventProperty, 0, (0x0135 << 16) | 7);
    seen.clear();
    events.DrainScreenEvents();
    // The events are posted in the order 8, 7, 4 but replayed as 4, 7, 8, because the drain
    // follows the set's order, not the posting order.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].category, 4);
    EXPECT_EQ(seen[0].number, (0x0135 << 16) | 7);
    EXPECT_EQ(seen[1].category, 7);
    EXPECT_EQ(seen[2].category, 8);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.code, 3);
    }
    EXPECT_EQ(events.KeptCount(), 0u);
}

// A hook that posts to the same screen while the drain runs must not deadlock.
void PostBack(const EventValue& record, void* user) {
    // Reacting only to code 3 keeps the hook from answering its own post, whose record carries
    // code 0.
    if (record.code == 3) {
        static_cast<ScreenEvents*>(user)->PostPropertyEvent(kScreenEventProperty, 0, 99);
    }
}

TEST_F(ScreenEventsTest, HookMayPostDuringTheDrain) {
    events.PostPropertyEvent(kScreenEventProperty, 0, 1);
    builder.AddHook(&PostBack, &events);
    events.DrainScreenEvents();
    // The record posted during the drain lands in the set after it was emptied, so one remains.
    EXPECT_EQ(events.KeptCount(), 1u);
}

}  // namespace
}  // namespace KX_MT_Service
