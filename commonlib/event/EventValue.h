#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commonlib/event/SharedText.h"

namespace KX_MT_Service {

// Value types of event items and records.
enum EventType : std::int32_t {
    kEventInt = 1,
    kEventDouble = 2,
    kEventUnsigned = 3,
    kEventText = 4,
    kEventWideText = 5,
    kEventList = 6,  // records only
};

// Set in a type, it makes the value compare as never smaller than another of the same type.
constexpr std::int32_t kEventNeverSmaller = 0x100;

// One typed value. Copies share the text.
struct EventItem {
    std::int32_t type = 0;
    // The signed, double or unsigned value (types 1 to 3), as its 8 raw bytes.
    std::uint64_t number = 0;
    SharedTextPtr text;

    static EventItem Int(std::int64_t value);
    static EventItem Double(double value);
    static EventItem Unsigned(std::uint64_t value);
    static EventItem Text(const char* text);
    static EventItem Text(const std::string& text);
    static EventItem WideText(const char16_t* text);
    static EventItem WideText(const std::u16string& text);

    std::int64_t AsInt() const;
    double AsDouble() const;
    std::uint64_t AsUnsigned() const;
};

// Smaller type first. Within one type: values with the never-smaller flag, and
// types outside 1 to 5, are all equivalent; integers compare as signed or
// unsigned, doubles numerically with NaN after every number, texts without
// regard to the letter case of A to Z.
bool operator<(const EventItem& a, const EventItem& b);

// One device event record: a typed value with the producer's category and code;
// a type-6 record carries its values in `list`.
struct EventValue {
    EventItem value;
    std::int32_t category = 0;
    std::int32_t code = 0;
    std::vector<EventItem> list;

    // Replace the text with a new one; a null source gives a text with neither form.
    void SetText(const char* text);
    void SetText(const std::string& text);
    void SetWideText(const char16_t* text);
    void SetWideText(const std::u16string& text);
    // Zeroes the low 32 bits of the number and drops the text.
    void ClearText();

    // Empty when the record has no text.
    std::string GetText() const;
    std::u16string GetWideText() const;
};

// Category first, then type, then the value; codes are not compared. Type-6
// records order by list size, then element by element.
bool operator<(const EventValue& a, const EventValue& b);

}  // namespace KX_MT_Service
