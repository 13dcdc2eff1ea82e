/*
 * Implements typed event items and records, and the ordering used to sort or deduplicate them. All
 * three number kinds share one 64-bit field as raw bits, written by the Int, Double and Unsigned
 * factories and read back by the As methods. Text lives in a shared object; NarrowOf and WideOf
 * read its narrow or wide form and treat a missing text as empty. Items order by type, then the
 * never-smaller flag, then value; records place category and type ahead of that and compare lists
 * themselves.
 */
#include "commonlib/event/EventValue.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace KX_MT_Service {
namespace {

template <typename Char>
Char FoldCase(Char c) {
    // Only ASCII A to Z are folded; every other code unit, non-ASCII letters included, compares by
    // its raw value.
    return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}

template <typename Unit, typename String>
bool LessIgnoringCase(const String& a, const String& b) {
    // Casting through Unit makes narrow bytes compare as unsigned, so bytes from 0x80 up sort
    // after ASCII rather than before it as negative signed chars would.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](auto x, auto y) {
        return static_cast<Unit>(FoldCase(x)) < static_cast<Unit>(FoldCase(y));
    });
}

// NaN sorts after every number and is equivalent to NaN, which keeps the
// ordering strict and weak for sets of records.
bool LessDouble(double a, double b) {
    if (std::isnan(a)) {
        return false;
    }
    if (std::isnan(b)) {
        return true;
    }
    return a < b;
}

const std::string& NarrowOf(const EventItem& item) {
    // When the item has no text, the static empty string gives a reference that stays valid after
    // return, so a null text reads and compares as empty.
    static const std::string empty;
    return item.text ? item.text->ToString() : empty;
}

const std::u16string& WideOf(const EventItem& item) {
    static const std::u16string empty;
    return item.text ? item.text->ToWideString() : empty;
}

}  // namespace

EventItem EventItem::Int(std::int64_t value) {
    // The signed value is kept as its two's-complement bits, and AsInt casts it back, so -5
    // round-trips.
    return EventItem{kEventInt, static_cast<std::uint64_t>(value), nullptr};
}

EventItem EventItem::Double(double value) {
    // bit_cast keeps the exact bits, so NaN and negative zero survive storage; LessDouble, not the
    // bit pattern, decides their order.
    return EventItem{kEventDouble, std::bit_cast<std::uint64_t>(value), nullptr};
}

EventItem EventItem::Unsigned(std::uint64_t value) {
    return EventItem{kEventUnsigned, value, nullptr};
}

EventItem EventItem::Text(const char* text) {
    return EventItem{kEventText, 0, SharedText::FromChars(text)};
}

EventItem EventItem::Text(const std::string& text) {
    return EventItem{kEventText, 0, std::make_shared<const SharedText>(text)};
}

EventItem EventItem::WideText(const char16_t* text) {
    return EventItem{kEventWideText, 0, SharedText::FromWideChars(text)};
}

EventItem EventItem::WideText(const std::u16string& text) {
    return EventItem{kEventWideText, 0, std::make_shared<const SharedText>(text)};
}

std::int64_t EventItem::AsInt() const {
    return static_cast<std::int64_t>(number);
}

double EventItem::AsDouble() const {
    return std::bit_cast<double>(number);
}

std::uint64_t EventItem::AsUnsigned() const {
    return number;
}

bool operator<(const EventItem& a, const EventItem& b) {
    if (a.type != b.type) {
        return a.type < b.type;
    }
    // This check comes only after the types match, so a flagged value is still ordered against
    // other types by its larger type number: 0x101 sorts after an unflagged int at 1.
    if ((a.type & kEventNeverSmaller) != 0) {
        return false;
    }
    switch (a.type) {
        case kEventInt:
            return a.AsInt() < b.AsInt();
        case kEventDouble:
            return LessDouble(a.AsDouble(), b.AsDouble());
        case kEventUnsigned:
            return a.AsUnsigned() < b.AsUnsigned();
        case kEventText:
            return LessIgnoringCase<unsigned char>(NarrowOf(a), NarrowOf(b));
        case kEventWideText:
            return LessIgnoringCase<char16_t>(WideOf(a), WideOf(b));
        // Any other type, including a list type on a bare item, makes the two items equivalent.
        default:
            return false;
    }
}

void EventValue::SetText(const char* text) {
    value.text = SharedText::FromChars(text);
}

void EventValue::SetText(const std::string& text) {
    value.text = std::make_shared<const SharedText>(text);
}

void EventValue::SetWideText(const char16_t* text) {
    value.text = SharedText::FromWideChars(text);
}

void EventValue::SetWideText(const std::u16string& text) {
    value.text = std::make_shared<const SharedText>(text);
}

void EventValue::ClearText() {
    // The high 32 bits are kept: 0x1234567800000009 becomes 0x1234567800000000.
    value.number &= 0xFFFFFFFF00000000ULL;
    value.text.reset();
}

std::string EventValue::GetText() const {
    return NarrowOf(value);
}

std::u16string EventValue::GetWideText() const {
    return WideOf(value);
}

bool operator<(const EventValue& a, const EventValue& b) {
    if (a.category != b.category) {
        return a.category < b.category;
    }
    if (a.value.type != b.value.type) {
        return a.value.type < b.value.type;
    }
    // A flagged list type such as 0x106 is not kEventList, so it takes this path, and the flag
    // makes the records equivalent whatever their lists hold.
    if (a.value.type != kEventList) {
        return a.value < b.value;
    }
    // Size is compared before content, so a one-element list precedes any two-element list: {9}
    // comes before {1, 1}.
    if (a.list.size() != b.list.size()) {
        return a.list.size() < b.list.size();
    }
    return std::lexicographical_compare(a.list.begin(), a.list.end(), b.list.begin(), b.list.end());
}

}  // namespace KX_MT_Service
