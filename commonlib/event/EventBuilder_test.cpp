/*
 * Checks that each Make method fills the value, category, code and list as expected, and that
 * hooks run in registration order with their own user values. It also checks that removal swaps in
 * the last hook and removes only the first match, and that GetEventBuilder returns one shared
 * builder. Hook calls are captured by Record into the fixture's call list through a global
 * pointer.
 */
#include "commonlib/event/EventBuilder.h"

#include <gtest/gtest.h>

#include <vector>

namespace KX_MT_Service {
namespace {

struct Call {
    void* user;
    std::int32_t category;
    std::int32_t code;
};

// A hook is a plain function pointer that cannot capture anything, so Record reaches the current
// test's call list through this pointer. The fixture sets it on construction and clears it on
// destruction.
std::vector<Call>* g_calls = nullptr;

void Record(const EventValue& record, void* user) {
    g_calls->push_back({user, record.category, record.code});
}

class EventBuilderTest : public ::testing::Test {
protected:
    EventBuilderTest() { g_calls = &calls; }
    ~EventBuilderTest() override { g_calls = nullptr; }

    // Fires one event and lists the user values of the hooks that recorded it. DoNothing hooks
    // leave no entry, so only Record hooks appear, in list order.
    std::vector<void*> UsersCalled() {
        calls.clear();
        builder.MakeIntEvent(1, 2, 3);
        std::vector<void*> users;
        for (const Call& call : calls) {
            users.push_back(call.user);
        }
        return users;
    }

    EventBuilder builder;
    std::vector<Call> calls;
    // These serve only as distinct addresses to pass as user values.
    int a = 0, b = 0, c = 0, d = 0;
};

TEST_F(EventBuilderTest, MakeOperationsFillTheRecord) {
    const EventValue number = builder.MakeIntEvent(4, 0, -7);
    EXPECT_EQ(number.value.type, kEventInt);
    EXPECT_EQ(number.value.AsInt(), -7);
    EXPECT_EQ(number.category, 4);
    EXPECT_EQ(number.code, 0);
    EXPECT_TRUE(number.list.empty());
    EXPECT_EQ(number.value.text, nullptr);

    const EventValue text = builder.MakeTextEvent(6, 1, std::string("config.xml"));
    EXPECT_EQ(text.value.type, kEventText);
    EXPECT_EQ(text.GetText(), "config.xml");
    EXPECT_EQ(text.value.number, 0u);

    const EventValue wide = builder.MakeWideTextEvent(8, 1, u"ABCDEF012345");
    EXPECT_EQ(wide.value.type, kEventWideText);
    EXPECT_EQ(wide.GetWideText(), u"ABCDEF012345");
    EXPECT_EQ(wide.GetText(), "ABCDEF012345");

    const EventValue none = builder.MakeTextEvent(7, 0, static_cast<const char*>(nullptr));
    EXPECT_EQ(none.value.type, kEventText);
    EXPECT_EQ(none.GetText(), "");
    EXPECT_EQ(none.GetWideText(), u"");

    const std::vector<EventItem> items = {EventItem::Int(1), EventItem::Text("x")};
    const EventValue list = builder.MakeListEvent(2, 5, items);
    EXPECT_EQ(list.value.type, kEventList);
    EXPECT_EQ(list.value.number, 0u);
    EXPECT_EQ(list.value.text, nullptr);
    ASSERT_EQ(list.list.size(), 2u);
    EXPECT_EQ(list.list[1].text.get(), items[1].text.get());
}

TEST_F(EventBuilderTest, HooksRunInOrderWithTheirUserValue) {
    builder.AddHook(Record, &a);
    // Only the two Record hooks leave entries: the DoNothing hook for b records nothing, and the
    // null function registered for c is skipped.
    builder.AddHook(&b);
    builder.AddHook(nullptr, &c);
    builder.AddHook(Record, &d);
    const EventValue result = builder.MakeTextEvent(7, 1, "serial");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].user, &a);
    EXPECT_EQ(calls[1].user, &d);
    EXPECT_EQ(calls[0].category, 7);
    EXPECT_EQ(calls[0].code, 1);
    EXPECT_EQ(result.GetText(), "serial");

    calls.clear();
    const EventValue rerun = builder.RunHooks(EventValue{EventItem::Int(1), 4, 3, {}});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].code, 3);
    EXPECT_EQ(rerun.code, 3);
}

TEST_F(EventBuilderTest, RemoveMovesTheLastHookIntoTheFreedSlot) {
    builder.AddHook(&a);
    builder.AddHook(Record, &b);
    builder.AddHook(Record, &c);
    builder.AddHook(Record, &d);
    EXPECT_EQ(UsersCalled(), (std::vector<void*>{&b, &c, &d}));

    // Only the empty hook with that user value goes; d takes its place.
    builder.RemoveHook(&a);
    // The list was [(DoNothing, a), (Record, b), (Record, c), (Record, d)]; removing its first
    // entry moves d into slot 0.
    EXPECT_EQ(UsersCalled(), (std::vector<void*>{&d, &b, &c}));

    // Removing b from slot 1 moves the last hook, c, into that slot, leaving [d, c].
    builder.RemoveHook(Record, &b);
    EXPECT_EQ(UsersCalled(), (std::vector<void*>{&d, &c}));

    // Unknown values and an empty hook of a user value held by another function change nothing.
    builder.RemoveHook(&a);
    // This looks for (DoNothing, c), but c is held only by Record, so nothing matches.
    builder.RemoveHook(&c);
    builder.RemoveHook(Record, &a);
    EXPECT_EQ(UsersCalled(), (std::vector<void*>{&d, &c}));
}

TEST_F(EventBuilderTest, RemoveTakesOnlyTheFirstMatch) {
    builder.AddHook(Record, &a);
    builder.AddHook(Record, &b);
    builder.AddHook(Record, &a);
    builder.AddHook(Record, &c);
    builder.RemoveHook(Record, &a);
    // From [a, b, a, c] only the first a is removed; c takes its slot, so the second a remains at
    // the end.
    EXPECT_EQ(UsersCalled(), (std::vector<void*>{&c, &b, &a}));
}

TEST(GetEventBuilderTest, ReturnsOneProcessWideBuilder) {
    EXPECT_EQ(&GetEventBuilder(), &GetEventBuilder());
    int user = 0;
    GetEventBuilder().AddHook(&user);
    EXPECT_EQ(GetEventBuilder().MakeIntEvent(1, 0, 5).value.AsInt(), 5);
    // Removing the hook again leaves the process-wide builder without it for later tests in the
    // same process.
    GetEventBuilder().RemoveHook(&user);
}

}  // namespace
}  // namespace KX_MT_Service
