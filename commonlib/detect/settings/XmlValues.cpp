/*
 * Reads tinyxml2 attribute text into integers, reals and booleans the way atoi and atof would, but
 * without overflow and without depending on the process locale. Each attribute helper fetches the
 * raw text from the element and passes it to TextToInt, TextToReal or EqualsNoCase. The optional
 * forms tell an absent attribute apart from one whose text reads as 0. The OrZero forms pass a
 * null text straight through, which both converters read as 0. One C locale object is created on
 * first use and is shared by every real conversion.
 */
#include "commonlib/detect/settings/XmlValues.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace KX_MT_Service {

namespace {

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

locale_t CLocale() {
    // Created once, on the first call, and never freed; if newlocale fails this holds null for the
    // life of the process.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

std::int32_t TextToInt(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    while (IsCSpace(*text)) {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    // 2^31, the magnitude of INT32_MIN, so a negative value can reach the full range.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        // Accumulation stops once the magnitude reaches kLimit, so the value before a multiply is
        // below 2^31 and can never overflow int64. For "99999999999" the tenth digit gives
        // 9999999999, and the eleventh digit is skipped.
        if (magnitude < kLimit) {
            magnitude = magnitude * 10 + (*text - '0');
        }
    }
    if (negative) {
        // Clamping to kLimit lets "-2147483648" map exactly to INT32_MIN while a larger magnitude
        // saturates there.
        return static_cast<std::int32_t>(-std::min(magnitude, kLimit));
    }
    return static_cast<std::int32_t>(std::min(magnitude, kLimit - 1));
}

double TextToReal(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    const locale_t locale = CLocale();
    if (locale == static_cast<locale_t>(nullptr)) {
        // Without a C locale object the text is read in the current locale, where a comma may be
        // the decimal point.
        return std::strtod(text, nullptr);
    }
    return strtod_l(text, nullptr, locale);
}

bool EqualsNoCase(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) {
        return false;
    }
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (LowerAscii(*a) != LowerAscii(*b)) {
            return false;
        }
    }
    // Both texts match only when they end together; a prefix such as "portrai" against "portrait"
    // fails here.
    return *a == *b;
}

std::optional<bool> BoolAttribute(const tinyxml2::XMLElement& element, const char* name) {
    const char* text = element.Attribute(name);
    if (EqualsNoCase(text, "true")) {
        return true;
    }
    if (EqualsNoCase(text, "false")) {
        return false;
    }
    return std::nullopt;
}

std::optional<std::int32_t> IntAttribute(const tinyxml2::XMLElement& element, const char* name) {
    const char* text = element.Attribute(name);
    if (text == nullptr) {
        return std::nullopt;
    }
    return TextToInt(text);
}

std::optional<double> RealAttribute(const tinyxml2::XMLElement& element, const char* name) {
    const char* text = element.Attribute(name);
    if (text == nullptr) {
        return std::nullopt;
    }
    return TextToReal(text);
}

std::int32_t IntAttributeOrZero(const tinyxml2::XMLElement& element, const char* name) {
    return TextToInt(element.Attribute(name));
}

double RealAttributeOrZero(const tinyxml2::XMLElement& element, const char* name) {
    return TextToReal(element.Attribute(name));
}

XmlErrorPlace ErrorPlaceOf(const tinyxml2::XMLDocument& document) { return {document.ErrorLineNum(), 0}; }

}  // namespace KX_MT_Service
