/*
 * Tests the record ordering against a table of pairs and checks, over mixed records, that it is a
 * strict weak ordering std::set can use. Further tests cover number round trips, text reading and
 * replacement, and text shared between copies. Small helpers build plain records, list records and
 * flagged items, so each case states only category, code and value.
 */
#include "commonlib/event/EventValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace KX_MT_Service {
namespace {

// The code is stored but never affects ordering; several cases set different codes to show this.
EventValue Record(std::int32_t category, std::int32_t code, EventItem value, std::vector<EventItem> list = {}) {
    return EventValue{std::move(value), category, code, std::move(list)};
}

// The item gets the list type with no number or text, the same shape MakeListEvent builds.
EventValue ListRecord(std::int32_t category, std::vector<EventItem> list) {
    return Record(category, 0, EventItem{kEventList, 0, nullptr}, std::move(list));
}

// Adds the never-smaller flag to the given type, so the type compares as the type plus 0x100.
EventItem Flagged(std::int32_t type, std::uint64_t number) {
    return EventItem{type | kEventNeverSmaller, number, nullptr};
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(EventValueTest, OrderingTable) {
    struct Case {
        const char* what;
        EventValue a;
        EventValue b;
        bool aBeforeB;
        bool bBeforeA;
    };
    // Each case gives whether a < b and whether b < a; false for both means equivalent. In the
    // underscore case '_' is compared with the folded 'a' and falls below it, though it is above
    // 'A'. In the wide case the first units fold to 'a', then 0xE9 falls below 0xFF. A null text
    // reads as empty, so it ties with "" and precedes "a". Flagged list records never compare
    // their lists, because 0x106 is not kEventList.
    const Case cases[] = {
        {"category decides first", Record(1, 0, EventItem::Text("zzz")), Record(2, 0, EventItem::Int(-100)), true, false},
        {"then the type", Record(3, 0, EventItem::Int(99)), Record(3, 0, EventItem::Double(-1.0)), true, false},
        {"text type after unsigned", Record(3, 0, EventItem::Unsigned(5)), Record(3, 0, EventItem::Text("a")), true, false},
        {"codes are ignored", Record(4, 0, EventItem::Int(7)), Record(4, 9, EventItem::Int(7)), false, false},
        {"signed integers", Record(0, 0, EventItem::Int(-1)), Record(0, 0, EventItem::Int(1)), true, false},
        {"unsigned integers", Record(0, 0, EventItem::Unsigned(1)), Record(0, 0, EventItem::Unsigned(~0ULL)), true, false},
        {"doubles", Record(0, 0, EventItem::Double(-0.5)), Record(0, 0, EventItem::Double(0.25)), true, false},
        {"infinities", Record(0, 0, EventItem::Double(-kInf)), Record(0, 0, EventItem::Double(kInf)), true, false},
        {"signed zeros", Record(0, 0, EventItem::Double(-0.0)), Record(0, 0, EventItem::Double(0.0)), false, false},
        {"NaN after numbers", Record(0, 0, EventItem::Double(kInf)), Record(0, 0, EventItem::Double(kNaN)), true, false},
        {"NaN equals NaN", Record(0, 0, EventItem::Double(kNaN)), Record(0, 0, EventItem::Double(-kNaN)), false, false},
        {"text case ignored", Record(7, 1, EventItem::Text("abc")), Record(7, 2, EventItem::Text("ABC")), false, false},
        {"text order", Record(7, 0, EventItem::Text("abc")), Record(7, 0, EventItem::Text("ABD")), true, false},
        {"text prefix first", Record(7, 0, EventItem::Text("AB")), Record(7, 0, EventItem::Text("abc")), true, false},
        {"letters fold to lower case", Record(7, 0, EventItem::Text("_")), Record(7, 0, EventItem::Text("A")), true, false},
        {"null text reads empty", Record(7, 0, EventItem::Text(static_cast<const char*>(nullptr))),
         Record(7, 0, EventItem::Text("")), false, false},
        {"null text before any", Record(7, 0, EventItem::Text(static_cast<const char*>(nullptr))),
         Record(7, 0, EventItem::Text("a")), true, false},
        {"wide text case ignored", Record(8, 0, EventItem::WideText(u"Serial-X")), Record(8, 0, EventItem::WideText(u"SERIAL-x")),
         false, false},
        {"wide text order", Record(8, 0, EventItem::WideText(u"a\u00E9")), Record(8, 0, EventItem::WideText(u"A\u00FF")), true,
         false},
        {"flag makes equal types equivalent", Record(1, 0, Flagged(kEventInt, 1)), Record(1, 0, Flagged(kEventInt, 2)), false,
         false},
        {"flag still orders by type", Record(1, 0, EventItem::Int(1000)), Record(1, 0, Flagged(kEventInt, 0)), true, false},
        {"unknown types are equivalent", Record(1, 0, EventItem{9, 1, nullptr}), Record(1, 0, EventItem{9, 2, nullptr}), false,
         false},
        {"lists by size first", ListRecord(2, {EventItem::Int(9)}), ListRecord(2, {EventItem::Int(1), EventItem::Int(1)}), true,
         false},
        {"lists element by element", ListRecord(2, {EventItem::Int(1), EventItem::Text("abc")}),
         ListRecord(2, {EventItem::Int(1), EventItem::Text("ABD")}), true, false},
        {"equal lists", ListRecord(2, {EventItem::Int(1), EventItem::Text("abc")}),
         ListRecord(2, {EventItem::Int(1), EventItem::Text("ABC")}), false, false},
        {"flagged lists are equivalent", Record(2, 0, Flagged(kEventList, 0), {EventItem::Int(1)}),
         Record(2, 0, Flagged(kEventList, 0), {EventItem::Int(2), EventItem::Int(3)}), false, false},
    };
    // Checking both directions is what separates equivalence from ordering, which a single < test
    // cannot do.
    for (const Case& c : cases) {
        EXPECT_EQ(c.a < c.b, c.aBeforeB) << c.what;
        EXPECT_EQ(c.b < c.a, c.bBeforeA) << c.what;
    }
}

TEST(EventValueTest, OrderingIsStrictWeakOverMixedRecords) {
    const std::vector<EventValue> records = {
        Record(0, 0, EventItem::Double(kNaN)),        Record(0, 1, EventItem::Double(-kNaN)),
        Record(0, 0, EventItem::Double(1.5)),         Record(0, 0, EventItem::Double(-kInf)),
        Record(0, 0, EventItem::Double(0.0)),         Record(0, 0, EventItem::Double(-0.0)),
        Record(0, 0, EventItem::Int(-3)),             Record(0, 0, EventItem::Unsigned(3)),
        Record(0, 0, EventItem::Text("Abc")),         Record(0, 0, EventItem::Text("aBC")),
        Record(0, 0, EventItem::Text("abd")),         Record(0, 0, EventItem::WideText(u"abc")),
        Record(0, 0, Flagged(kEventInt, 4)),          Record(0, 0, Flagged(kEventInt, 5)),
        ListRecord(0, {EventItem::Double(kNaN)}),     ListRecord(0, {EventItem::Double(2.0)}),
        ListRecord(0, {}),                            Record(1, 0, EventItem::Int(0)),
    };
    // Equivalence means neither record precedes the other, the same relation std::set uses to
    // merge keys.
    const auto equivalent = [](const EventValue& x, const EventValue& y) { return !(x < y) && !(y < x); };
    for (const EventValue& a : records) {
        // Irreflexivity, asymmetry, transitivity and transitivity of equivalence are checked over
        // every pair and triple of the 18 records.
        EXPECT_FALSE(a < a);
        for (const EventValue& b : records) {
            EXPECT_FALSE(a < b && b < a);
            for (const EventValue& c : records) {
                if (a < b && b < c) {
                    EXPECT_TRUE(a < c);
                }
                if (equivalent(a, b) && equivalent(b, c)) {
                    EXPECT_TRUE(equivalent(a, c));
                }
            }
        }
    }
    // A set keeps one record per equivalence class.
    const std::set<EventValue> set(records.begin(), records.end());
    // Four pairs are equivalent: the two NaNs, which differ only in code and sign; 0.0 and -0.0;
    // "Abc" and "aBC"; and the two flagged ints. That leaves 18 - 4 = 14 entries. The wide "abc",
    // Int(-3) against Unsigned(3), and the NaN list against the 2.0 list all stay apart.
    EXPECT_EQ(set.size(), records.size() - 4);
}

// Each factory and reader pair round-trips through the shared 64-bit field, including the top of
// the unsigned range and NaN.
TEST(EventValueTest, ItemReadsBackItsNumber) {
    EXPECT_EQ(EventItem::Int(-5).AsInt(), -5);
    EXPECT_EQ(EventItem::Unsigned(~0ULL).AsUnsigned(), ~0ULL);
    EXPECT_EQ(EventItem::Double(-2.25).AsDouble(), -2.25);
    EXPECT_TRUE(std::isnan(EventItem::Double(kNaN).AsDouble()));
}

TEST(EventValueTest, TextReadingsAndReplacement) {
    EventValue record = Record(6, 1, EventItem::Text("config.xml"));
    EXPECT_EQ(record.GetText(), "config.xml");
    EXPECT_EQ(record.GetWideText(), u"config.xml");

    // Setting a wide text replaces the record's text, and its narrow reading is expected to equal
    // the byte string on the next line.
    record.SetWideText(u"Gr\u00FC\u00DFe");
    EXPECT_EQ(record.GetText(), "Gr\xC3\xBC\xC3\x9F" "e");
    // A null source, narrow or wide, leaves a text that reads empty in both forms.
    record.SetText(static_cast<const char*>(nullptr));
    EXPECT_EQ(record.GetText(), "");
    EXPECT_EQ(record.GetWideText(), u"");
    record.SetWideText(static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(record.GetText(), "");

    record.SetText(std::string("abc"));
    // Setting both the high and the low half shows which part ClearText keeps.
    record.value.number = 0x1234567800000009ULL;
    record.ClearText();
    EXPECT_EQ(record.value.number, 0x1234567800000000ULL);
    EXPECT_EQ(record.value.text, nullptr);
    EXPECT_EQ(record.GetText(), "");
    EXPECT_EQ(record.GetWideText(), u"");
}

TEST(EventValueTest, CopiesShareTheTextAndKeepTheRest) {
    EventValue original = Record(8, 1, EventItem::WideText(u"K1234"), {EventItem::Int(4)});
    EventValue copy = original;
    // Copying a record copies the shared text pointer, so both records point at one text and its
    // use count becomes 2.
    EXPECT_EQ(copy.value.text.get(), original.value.text.get());
    EXPECT_EQ(original.value.text.use_count(), 2);
    // Plain fields are independent after the copy.
    copy.code = 3;
    EXPECT_EQ(original.code, 1);
    ASSERT_EQ(copy.list.size(), 1u);
    EXPECT_EQ(copy.list[0].AsInt(), 4);
    // SetText gives the copy a new text object, so the original keeps its text and the use count
    // drops back to 1.
    copy.SetText("other");
    EXPECT_EQ(original.GetWideText(), u"K1234");
    EXPECT_EQ(original.value.text.use_count(), 1);
}

}  // namespace
}  // namespace KX_MT_Service
