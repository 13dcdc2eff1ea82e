/*
 * Makes outside text fit in one log line. Printable ASCII is kept, and newline, return and tab
 * become two-character escapes. Valid UTF-8 sequences are copied whole, and every other byte
 * becomes \xHH. Bytes past the limit are dropped and the full byte count is appended.
 */
#include "commonlib/log/OutsideText.h"

#include <cstdio>

namespace KX_MT_Service {
namespace {

// Length of the valid UTF-8 sequence that starts `text` at `at`; 0 when none.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
    // Lead bytes C0 and C1 are excluded because they could only encode values below 0x80, and
    // leads above F4 would give values past 0x10FFFF.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned minimum = 0;
    unsigned value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence that would run past the end of the text is not valid.
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, values past 0x10FFFF and surrogates. For example, E0 80 AF decodes
    // to 0x2F, which is below the 0x800 a three-byte form needs.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

void AppendHex(std::string& out, unsigned char byte) {
    char escaped[5];
    // The buffer holds a backslash, x, two hex digits and the terminator.
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    out += escaped;
}

}  // namespace

std::string OutsideText(std::string_view text, std::size_t limit) {
    const std::size_t shown = text.size() > limit ? limit : text.size();
    std::string out;
    // Escapes make the output longer than the input; the spare bytes only cut down how often it
    // grows.
    out.reserve(shown + 16);
    for (std::size_t i = 0; i < shown;) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(static_cast<char>(byte));
            ++i;
        } else if (byte == '\n') {
            out += "\\n", ++i;
        } else if (byte == '\r') {
            out += "\\r", ++i;
        } else if (byte == '\t') {
            out += "\\t", ++i;
        } else if (const std::size_t length = byte >= 0x80 ? Utf8SequenceLength(text, i) : 0;
                   length > 0 && i + length <= shown) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            AppendHex(out, byte);
            ++i;
        }
    }
    // For example, 300 bytes with a limit of 8 give eight shown bytes and then ...(300 bytes).
    if (shown < text.size()) out += "...(" + std::to_string(text.size()) + " bytes)";
    return out;
}

}  // namespace KX_MT_Service
