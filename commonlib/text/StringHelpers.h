#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Narrow strings are UTF-8; wide strings are UTF-16 (std::u16string), the form
// that crosses files and wires. Conversions never fail: input that is not valid
// UTF-8 or UTF-16 becomes U+FFFD for each bad sequence.
namespace KX_MT_Service {

std::u16string CharsToWideString(const char* text);
std::u16string StringToWideString(const std::string& text);
std::string WideCharsToString(const char16_t* text);
std::string WideStringToString(const std::u16string& text);
std::string CharsToString(const char* text);

// Replaces A to Z by a to z; every other byte stays as it is.
std::string ToLowerString(const std::string& text);
// Replaces a to z by A to Z; every other code unit stays as it is.
std::u16string ToUpperAscii(std::u16string text);
std::string IntToString(std::int32_t value);
// printf into a string; texts longer than 1023 bytes are cut.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when the text holds one of . [ { ( ) \ * + ? | ^ $
bool ContainsRegexSpecialChar(const std::string& text);
// True when `pattern`, a case-insensitive regular expression, matches the whole
// text; compiled for this one match (TextPattern keeps it compiled). A pattern
// that cannot be taken matches nothing.
bool RegexMatchWide(const std::u16string& text, const std::u16string& pattern);

// A name from outside (a device serial) made fit to be one file name: only
// letters, digits, '-' and '_' stay, anything else becomes '_'; an empty name
// becomes "unnamed".
std::string FileNameFromOutside(const std::string& name);

}  // namespace KX_MT_Service
