#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace KX_MT_Service {

// One value of a "reply_to_ui" message: an integer, a double, a text or a list.
struct UiReplyValue {
    using List = std::vector<UiReplyValue>;
    std::variant<std::int32_t, double, std::string, List> value;

    UiReplyValue(std::int32_t v) : value(v) {}
    UiReplyValue(double v) : value(v) {}
    UiReplyValue(std::string v) : value(std::move(v)) {}
    UiReplyValue(const char* v) : value(std::string(v)) {}
    UiReplyValue(List v) : value(std::move(v)) {}
};

using UiReplyValues = UiReplyValue::List;

// The invoke text "reply_to_ui" with the code as a number and the values as an
// array, in the encoding the gesture window server's clients read.
std::string BuildReplyToUi(std::int32_t code, const UiReplyValues& values);

}  // namespace KX_MT_Service
