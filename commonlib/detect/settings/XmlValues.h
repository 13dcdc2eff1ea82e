#pragma once

#include <cstdint>
#include <optional>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}

// Value syntax of the parser configuration's attributes.
namespace KX_MT_Service {

// Decimal text as atoi reads it: leading white space, an optional sign, the
// digits up to the first other character; no digits give 0. Values beyond the
// 32-bit range saturate instead of being undefined.
std::int32_t TextToInt(const char* text);
// Text as atof reads it, always in the C locale; no number gives 0.
double TextToReal(const char* text);
// ASCII comparison without regard to case.
bool EqualsNoCase(const char* a, const char* b);

// The attribute when it is present; a boolean only when its text is "true" or
// "false" (any case).
std::optional<bool> BoolAttribute(const tinyxml2::XMLElement& element, const char* name);
std::optional<std::int32_t> IntAttribute(const tinyxml2::XMLElement& element, const char* name);
std::optional<double> RealAttribute(const tinyxml2::XMLElement& element, const char* name);

// Attributes that are always stored: an absent one reads as 0.
std::int32_t IntAttributeOrZero(const tinyxml2::XMLElement& element, const char* name);
double RealAttributeOrZero(const tinyxml2::XMLElement& element, const char* name);

// Where a document failed to load, as the load-failure texts print it: row
// and column counted from 1. The XML library counts lines from 1 and keeps no
// column, so the column is 0, which no counted column is.
struct XmlErrorPlace {
    int row = 0;
    int column = 0;
};
XmlErrorPlace ErrorPlaceOf(const tinyxml2::XMLDocument& document);

// Stores a read value into its field; nothing when none was read.
template <typename T, typename U>
void AssignIfRead(const std::optional<U>& read, T& field) {
    if (read) {
        field = static_cast<T>(*read);
    }
}

}  // namespace KX_MT_Service
