/*
 * Decodes UTF-8 one sequence at a time. The lead byte sets how many continuation bytes follow and
 * the lowest value that sequence length may encode. A short, overlong, surrogate or out-of-range
 * sequence becomes one U+FFFD. Code points above U+FFFF become surrogate pairs.
 */
#include "platform/hid/Utf8Text.h"

#include <cstdint>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        std::uint32_t cp = 0;
        std::uint32_t min = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            // min rejects overlong forms: C0 AF decodes to 0x2F, below 0x80, and is replaced.
            extra = 1, cp = lead & 0x1F, min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, cp = lead & 0x0F, min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, cp = lead & 0x07, min = 0x10000;
        } else {
            // Lone continuation bytes (80 to BF) and F8 to FF cannot start a sequence.
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        for (; j < text.size() && j <= i + extra; ++j) {
            const auto c = static_cast<unsigned char>(text[j]);
            // A non-continuation byte ends the gathering without being consumed, so it is decoded
            // afresh next.
            if ((c & 0xC0) != 0x80) break;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (j != i + 1 + extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            // Resumes at the byte that broke the sequence: "\xE2\x82z" gives one U+FFFD, then z.
            i = j == i + 1 ? i + 1 : j;
            continue;
        }
        // 0x1F600 minus 0x10000 is 0xF600; its top ten bits 0x3D and low ten bits 0x200 give D83D
        // DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i = j;
    }
    return out;
}

}  // namespace platform
