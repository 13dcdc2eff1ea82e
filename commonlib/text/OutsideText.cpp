#include "commonlib/text/OutsideText.h"

#include <cstdio>

namespace KX_MT_Service {
namespace {

// Length of the valid UTF-8 sequence that starts `text` at `at`, and the code
// point it encodes; length 0 when none.
std::size_t Utf8Sequence(std::string_view text, std::size_t at, unsigned& value) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, value = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

// Code points that a reader may take for a line end (NEL, the line and
// paragraph separators) or that reorder what follows them on screen.
bool IsLineOrDirectionControl(unsigned value) {
    return (value >= 0x80 && value <= 0x9F) || value == 0x061C || value == 0x200E || value == 0x200F ||
           (value >= 0x2028 && value <= 0x202E) || (value >= 0x2066 && value <= 0x2069);
}

void AppendHex(std::string& out, unsigned char byte) {
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    out += escaped;
}

// Only code points of the first plane are escaped this way.
void AppendCodePoint(std::string& out, char16_t value) {
    char escaped[7];
    std::snprintf(escaped, sizeof escaped, "\\u%04X", value);
    out += escaped;
}

// The longest escape written above: "\uHHHH".
constexpr std::size_t kLongestEscape = 6;

}  // namespace

std::string OutsideText(std::string_view text, std::size_t limit) {
    const std::size_t shown = text.size() > limit ? limit : text.size();
    std::string out;
    out.reserve(shown + 16);
    for (std::size_t i = 0; i < shown;) {
        const auto byte = static_cast<unsigned char>(text[i]);
        unsigned value = 0;
        if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(static_cast<char>(byte));
            ++i;
        } else if (byte == '\n') {
            out += "\\n", ++i;
        } else if (byte == '\r') {
            out += "\\r", ++i;
        } else if (byte == '\t') {
            out += "\\t", ++i;
        } else if (const std::size_t length = byte >= 0x80 ? Utf8Sequence(text, i, value) : 0;
                   length > 0 && i + length <= shown) {
            if (IsLineOrDirectionControl(value)) {
                AppendCodePoint(out, static_cast<char16_t>(value));
            } else {
                out.append(text.substr(i, length));
            }
            i += length;
        } else {
            AppendHex(out, byte);
            ++i;
        }
    }
    if (shown < text.size()) out += "...(" + std::to_string(text.size()) + " bytes)";
    return out;
}

std::string CutEscapedText(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    const std::string_view mark = "...";
    std::size_t cut = limit > mark.size() ? limit - mark.size() : 0;
    // An escape starts at a backslash and is at most kLongestEscape long: the
    // last backslash that close to the cut may begin one that the cut would split.
    const std::size_t from = cut > kLongestEscape - 1 ? cut - (kLongestEscape - 1) : 0;
    const std::size_t found = text.substr(from, cut - from).rfind('\\');
    if (found != std::string_view::npos) {
        const std::size_t backslash = from + found;
        const char kind = backslash + 1 < text.size() ? text[backslash + 1] : '\0';
        const std::size_t length = kind == 'u' ? 6 : kind == 'x' ? 4 : 2;
        if (backslash + length > cut) cut = backslash;
    }
    // Nor inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + std::string(mark);
}

}  // namespace KX_MT_Service
