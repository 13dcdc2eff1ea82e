/*
 * Converts between UTF-8 std::string and UTF-16 std::u16string by way of code points; malformed
 * input becomes U+FFFD. The rest are small ASCII-only helpers: case mapping, printf-style
 * formatting into a fixed buffer, regex special-character detection, whole-text pattern matching
 * through TextPattern, and turning an outside name into a file-name-safe one. A null char pointer
 * yields an empty string.
 */
#include "commonlib/text/StringHelpers.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "commonlib/text/TextPattern.h"

namespace KX_MT_Service {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Callers pass only valid code points. For example, U+1F600 minus 0x10000 is 0xF600, which is
// written as the pair D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// For example, U+20AC becomes E2 82 AC: 0x20AC >> 12 = 2, (0x20AC >> 6) & 0x3F = 0x02, and 0x20AC
// & 0x3F = 0x2C.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one UTF-8 sequence at `i`, advancing it; a malformed, overlong or
// surrogate sequence yields U+FFFD and consumes one byte.
char32_t DecodeUtf8(const unsigned char* s, std::size_t n, std::size_t& i) {
    const unsigned char lead = s[i];
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int extra;
    char32_t cp;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, cp = lead & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    // The check is true when the last continuation byte would lie at or beyond n, that is, when
    // the sequence runs past the end.
    if (i + static_cast<std::size_t>(extra) >= n) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char c = s[i + k];
        if ((c & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the unexpected byte is decoded by itself next
            // time: C3 41 gives U+FFFD and then 'A'.
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // The overlong C0 AF decodes to 0x2F, which is below 0x80. It yields U+FFFD, and then AF on
    // its own yields a second U+FFFD.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

std::u16string Utf8ToUtf16(const char* text, std::size_t length) {
    std::u16string out;
    // No code point needs more UTF-16 units than it has UTF-8 bytes, so `length` is always enough.
    out.reserve(length);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < length;) {
        AppendUtf16(out, DecodeUtf8(bytes, length, i));
    }
    return out;
}

// Code points of a UTF-16 text; unpaired surrogates become U+FFFD.
template <typename Sink>
void DecodeUtf16(const char16_t* text, std::size_t length, Sink sink) {
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            sink(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            sink(kReplacement);
        } else {
            sink(unit);
        }
    }
}

std::string Utf16ToUtf8(const char16_t* text, std::size_t length) {
    std::string out;
    // The reservation is only a lower bound: one unit can become up to three bytes.
    out.reserve(length);
    DecodeUtf16(text, length, [&](char32_t cp) { AppendUtf8(out, cp); });
    return out;
}

}  // namespace

std::u16string CharsToWideString(const char* text) {
    return text ? Utf8ToUtf16(text, std::strlen(text)) : std::u16string();
}

std::u16string StringToWideString(const std::string& text) {
    // The conversion goes through c_str and strlen, so anything after an embedded NUL is not
    // converted. The same holds for WideStringToString.
    return CharsToWideString(text.c_str());
}

std::string WideCharsToString(const char16_t* text) {
    return text ? Utf16ToUtf8(text, std::char_traits<char16_t>::length(text)) : std::string();
}

std::string WideStringToString(const std::u16string& text) {
    return WideCharsToString(text.c_str());
}

std::string CharsToString(const char* text) {
    return text ? std::string(text) : std::string();
}

std::string ToLowerString(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // Only ASCII letters change; the bytes of multi-byte UTF-8 sequences are all 0x80 or
        // higher and stay as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::u16string ToUpperAscii(std::u16string text) {
    for (char16_t& c : text) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return text;
}

std::string FormatString(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Output longer than 1023 bytes is cut, and vsnprintf still ends the buffer with a NUL.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string IntToString(std::int32_t value) {
    return std::to_string(value);
}

bool ContainsRegexSpecialChar(const std::string& text) {
    static constexpr char kSpecial[] = ".[{()\\*+?|^$";
    for (const char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
        // strchr also finds the array's terminating NUL, so a NUL byte in the std::string would
        // count as special without the first test.
        if (c != '\0' && std::strchr(kSpecial, c) != nullptr) return true;
    }
    return false;
}

bool RegexMatchWide(const std::u16string& text, const std::u16string& pattern) {
    // The pattern is compiled again on every call.
    return TextPattern(pattern).MatchesWhole(text);
}

std::string FileNameFromOutside(const std::string& name) {
    if (name.empty()) return "unnamed";
    std::string safe = name;
    for (char& c : safe) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        // Every byte outside letters, digits, '-' and '_' becomes '_', including dots, slashes and
        // each byte of a UTF-8 sequence. So "../a" becomes "___a", and the length is kept.
        if (!kept) c = '_';
    }
    return safe;
}

}  // namespace KX_MT_Service
