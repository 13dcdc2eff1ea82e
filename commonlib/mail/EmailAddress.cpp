/*
 * Decides whether text is one mail address or a comma list of them. The test uses only the
 * positions of the first non-blank, the first "@", the first "." after it and the last non-blank.
 * Any control character refuses the text first. A list is cut at each comma, and each piece is
 * tested as it stands. The address boxes turn ";" into "," before checking. The UTF-16 entry
 * points look for control characters before converting.
 */
#include "commonlib/mail/EmailAddress.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "commonlib/text/StringHelpers.h"

namespace KX_MT_Service {
namespace {

// This works on both char and char16_t text; make_unsigned keeps UTF-8 bytes of 0x80 and above
// from counting as control characters.
template <typename Text>
bool HasControlCharacter(const Text& text) {
    return std::any_of(text.begin(), text.end(), [](auto c) {
        const auto unit = static_cast<std::make_unsigned_t<decltype(c)>>(c);
        return unit < 0x20 || unit == 0x7F;
    });
}

// Empty text also counts as blank.
bool IsBlank(const std::string& text) {
    return text.find_first_not_of(' ') == std::string::npos;
}

bool AddressRule(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    const std::size_t at = text.find('@');
    if (first == std::string::npos || at == std::string::npos) {
        return false;
    }
    const std::size_t dot = text.find('.', at);
    const std::size_t last = text.find_last_not_of(' ');
    // "at + 1 < dot" demands at least one character between "@" and ".", and "dot < last" demands
    // one after the ".".
    return dot != std::string::npos && first < at && at + 1 < dot && dot < last;
}

}  // namespace

bool IsValidEmailAddress(const std::string& text) {
    return !HasControlCharacter(text) && AddressRule(text);
}

bool IsValidEmailList(const std::string& text) {
    // A blank or empty text is refused up front, since otherwise the blank rest below would accept
    // it.
    if (HasControlCharacter(text) || IsBlank(text)) {
        return false;
    }
    std::size_t start = 0;
    // Each piece keeps its blanks, and AddressRule skips leading and trailing ones itself. An
    // empty piece, as in ",," or a leading ",", fails.
    for (std::size_t comma = text.find(','); comma != std::string::npos; comma = text.find(',', start)) {
        if (!AddressRule(text.substr(start, comma - start))) {
            return false;
        }
        start = comma + 1;
    }
    const std::string rest = text.substr(start);
    return IsBlank(rest) || AddressRule(rest);
}

AddressField CheckAddressField(std::string& text) {
    if (text.empty()) {
        return AddressField::Empty;
    }
    // This changes the caller's text, and the change stays even when the list is refused.
    std::replace(text.begin(), text.end(), ';', ',');
    return IsValidEmailList(text) ? AddressField::Valid : AddressField::Invalid;
}

// The conversion ends at a NUL, so control characters are looked for before it.
bool IsAddress(const std::u16string& text) {
    return !HasControlCharacter(text) && IsValidEmailAddress(WideStringToString(text));
}

bool IsAddressList(const std::u16string& text) {
    return !HasControlCharacter(text) && IsValidEmailList(WideStringToString(text));
}

}  // namespace KX_MT_Service
