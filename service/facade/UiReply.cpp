/*
 * Serializes a reply code and a tree of values into the "reply_to_ui" invoke text. BuildReplyToUi
 * writes the envelope, the code as a number, then the values as one array. AppendValue picks an
 * encoder by which variant alternative is held, and AppendArray calls back into AppendValue for
 * each element, so nested lists recurse to any depth. Each element is wrapped in a property whose
 * id is its zero-based index within its own array.
 */
#include "service/facade/UiReply.h"

#include <cstdio>

namespace KX_MT_Service {

namespace {

// Declared ahead because AppendArray and AppendValue call each other for nested lists.
void AppendValue(std::string& out, const UiReplyValue& value);

void AppendInteger(std::string& out, std::int32_t value) {
    char buffer[64];
    // 64 bytes easily holds the longest int32, "-2147483648", plus the tags.
    std::snprintf(buffer, sizeof buffer, "<number>%d</number>", value);
    out += buffer;
}

void AppendDouble(std::string& out, double value) {
    char buffer[512];
    // %f always prints six decimals, so 0.25 becomes "0.250000". Even the largest double, about
    // 309 integer digits, fits in 512 bytes with the tags.
    std::snprintf(buffer, sizeof buffer, "<number>%f</number>", value);
    out += buffer;
}

// Texts come from devices and settings; markup characters are escaped so that
// a serial number cannot end the element or add arguments of its own.
void AppendString(std::string& out, const std::string& text) {
    out += "<string>";
    // Each character is replaced at most once, so "<&" becomes "&lt;&amp;" with no double
    // escaping.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
    out += "</string>";
}

void AppendArray(std::string& out, const UiReplyValues& values) {
    out += "<array>";
    // Indices restart at 0 in every nested array, and they are written in decimal, so the eleventh
    // element gets id "10".
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += "<property id=\"";
        out += std::to_string(i);
        out += "\">";
        AppendValue(out, values[i]);
        out += "</property>";
    }
    out += "</array>";
}

void AppendValue(std::string& out, const UiReplyValue& value) {
    // The final else branch serves the list alternative, because the variant holds exactly four
    // types.
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int32_t>) {
                AppendInteger(out, v);
            } else if constexpr (std::is_same_v<T, double>) {
                AppendDouble(out, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                AppendString(out, v);
            } else {
                AppendArray(out, v);
            }
        },
        value.value);
}

}  // namespace

std::string BuildReplyToUi(std::int32_t code, const UiReplyValues& values) {
    // The code is always the first argument and the values the second, and an empty list still
    // yields "<array></array>".
    std::string out = "<invoke name='reply_to_ui' returntype=\"xml\"><arguments>";
    AppendInteger(out, code);
    AppendArray(out, values);
    out += "</arguments></invoke>";
    return out;
}

}  // namespace KX_MT_Service
