/*
 * Holds the value rules and element lookups shared by the configuration readers. Attribute readers
 * return nothing when an attribute is absent and a parsed value otherwise, using ParseConfigInt
 * and ParseConfigReal; ReadBoundedIntAttribute adds a range check that reports through
 * RefuseConfigValue. LoadConfigSource decides whether a source is a file path or inline XML; for
 * files, LoadConfigFile reads the whole file through a size-limited regular-file read before
 * parsing. The FindChild functions walk same-named siblings in document order and return the first
 * whose attributes satisfy every filter that has a name.
 */
#include "commonlib/config/ConfigValues.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "commonlib/config/ConfigRefusal.h"
#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/OutsideText.h"
#include "platform/files/RegularFile.h"

namespace KX_MT_Service {
namespace {

// Only ASCII A-Z change, whatever the locale, so comparisons give the same result everywhere.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Different lengths never match, so no per-character work is done for them.
bool EqualsIgnoreCase(const std::string& left, const std::string& right) {
    if (left.size() != right.size()) {
        return false;
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (LowerAscii(left[i]) != LowerAscii(right[i])) {
            return false;
        }
    }
    return true;
}

// strtoll skips leading white space, takes one sign and the leading decimal digits, and stops at
// the first other character: "3.9" gives 3, "0x10" gives 0, "abc" gives 0. The result is then
// clamped to 32 bits, so "99999999999" gives 2147483647.
std::int32_t ParseConfigInt(const char* text) {
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

// The number is scanned by hand and only [start, p) goes to from_chars, so trailing text is
// ignored. Hexadecimal, "inf" and "nan" never reach from_chars, because they have no leading
// decimal digit.
double ParseConfigReal(const char* text) {
    const char* p = text;
    while (IsSpace(*p)) {
        ++p;
    }
    bool negative = false;
    // from_chars does not accept '+', so the sign is taken here and applied at the end; "-0"
    // therefore gives -0.0.
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    const char* start = p;
    bool digits = false;
    while (IsDigit(*p)) {
        ++p;
        digits = true;
    }
    if (*p == '.') {
        ++p;
        while (IsDigit(*p)) {
            ++p;
            digits = true;
        }
    }
    // A digit is needed before or after the point: ".5" and "7." are read, a lone "." gives 0.0.
    if (!digits) {
        return 0.0;
    }
    // The exponent is taken only when digits follow it, so "1e" reads as 1 and " -2.5e3x" as
    // -2500.
    if (*p == 'e' || *p == 'E') {
        const char* exponent = p + 1;
        if (*exponent == '+' || *exponent == '-') {
            ++exponent;
        }
        if (IsDigit(*exponent)) {
            p = exponent;
            while (IsDigit(*p)) {
                ++p;
            }
        }
    }
    double value = 0.0;
    const auto result = std::from_chars(start, p, value, std::chars_format::general);
    // An out-of-range result such as "1e999" gives 0.0 rather than an infinity.
    if (result.ec != std::errc() || !std::isfinite(value)) {
        return 0.0;
    }
    return negative ? -value : value;
}

std::string FormatConfigReal(double value) {
    char text[64];
    // Seventeen significant digits are enough for any double to read back to the same bits. The
    // longest output, about 24 characters, fits in 64.
    std::snprintf(text, sizeof(text), "%.17g", value);
    return text;
}

std::optional<bool> ReadBoolAttribute(const tinyxml2::XMLElement& element, const char* name) {
    const char* text = element.Attribute(name);
    if (text == nullptr) {
        return std::nullopt;
    }
    if (EqualsIgnoreCase(text, "true")) {
        return true;
    }
    if (EqualsIgnoreCase(text, "false")) {
        return false;
    }
    return std::nullopt;
}

std::optional<std::int32_t> ReadIntAttribute(const tinyxml2::XMLElement& element, const char* name) {
    const char* text = element.Attribute(name);
    if (text == nullptr) {
        return std::nullopt;
    }
    return ParseConfigInt(text);
}

std::optional<double> ReadRealAttribute(const tinyxml2::XMLElement& element, const char* name) {
    const char* text = element.Attribute(name);
    if (text == nullptr) {
        return std::nullopt;
    }
    return ParseConfigReal(text);
}

std::optional<std::string> ReadTextAttribute(const tinyxml2::XMLElement& element, const char* name) {
    const char* text = element.Attribute(name);
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::string(text);
}

// An absent attribute gives nothing without a log. Clamping happens first, so an over-long value
// is reported as 2147483647.
std::optional<std::int32_t> ReadBoundedIntAttribute(const tinyxml2::XMLElement& element, const char* name,
                                                    std::int32_t low, std::int32_t high, const char* what) {
    const auto value = ReadIntAttribute(element, name);
    if (value && (*value < low || *value > high)) {
        RefuseConfigValue("%s: %s=%d is outside %d..%d, ignored", what, name, *value, low, high);
        return std::nullopt;
    }
    return value;
}

std::int32_t ReadDisplayMonitorMode(const tinyxml2::XMLElement& element) {
    const char* text = element.Attribute("display_monitor_mode");
    return (text != nullptr && EqualsIgnoreCase(text, "respective")) ? 1 : 0;
}

// "c:config.xml" counts as a path; a one-character source is always text.
bool IsConfigSourcePath(const std::string& source) {
    return (!source.empty() && source[0] == '/') || (source.size() > 1 && source[1] == ':');
}

// An empty source is treated as text and fails to parse. A document with no element is also
// rejected.
bool LoadConfigSource(const std::string& source, tinyxml2::XMLDocument& document) {
    tinyxml2::XMLError error;
    if (IsConfigSourcePath(source)) {
        // A drive-letter path has no meaning here; only absolute paths are opened.
        if (source[0] != '/') {
            GetErrorLog().LogError(" not an absolute configuration path: %s\n", OutsideText(source).c_str());
            return false;
        }
        error = LoadConfigFile(source, document);
    } else {
        error = document.Parse(source.c_str(), source.size());
    }
    return error == tinyxml2::XML_SUCCESS && document.FirstChildElement() != nullptr;
}

// The content is parsed with its explicit size, so the parse does not rely on a trailing NUL.
tinyxml2::XMLError LoadConfigFile(const std::string& path, tinyxml2::XMLDocument& document) {
    std::string content;
    std::string why;
    if (!platform::ReadRegularFile(path, kMaxConfigFileBytes, content, &why)) {
        LogRefusedConfigFile(path, why);
        return tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;
    }
    return document.Parse(content.c_str(), content.size());
}

void LogRefusedConfigFile(const std::string& path, const std::string& why) {
    GetErrorLog().LogError(" load cfg file %s refused: %s\n", OutsideText(path).c_str(), why.c_str());
}

// A missing child is appended after any existing children.
tinyxml2::XMLElement& ChildElementOrNew(tinyxml2::XMLElement& parent, const char* childName) {
    tinyxml2::XMLElement* child = parent.FirstChildElement(childName);
    return child != nullptr ? *child : *parent.InsertNewChildElement(childName);
}

// With no usable filters, the first child of that name matches. The const_cast lets callers change
// the element they found.
tinyxml2::XMLElement* FindChildByAttributes(const tinyxml2::XMLElement& parent,
                                            const std::vector<AttributeFilter>& filters, const char* childName) {
    for (const tinyxml2::XMLElement* child = parent.FirstChildElement(childName); child != nullptr;
         child = child->NextSiblingElement(childName)) {
        bool matches = true;
        for (const AttributeFilter& filter : filters) {
            if (filter.name.empty() || filter.value.empty()) {
                continue;
            }
            const char* text = child->Attribute(filter.name.c_str());
            if (text == nullptr || !EqualsIgnoreCase(text, filter.value)) {
                matches = false;
                break;
            }
        }
        if (matches) {
            return const_cast<tinyxml2::XMLElement*>(child);
        }
    }
    return nullptr;
}

// An empty value makes this single filter ignored, so the first child of that name is returned.
tinyxml2::XMLElement* FindChildByAttribute(const std::string& value, const tinyxml2::XMLElement& parent,
                                           const char* childName, const char* attributeName) {
    return FindChildByAttributes(parent, {{attributeName, value}}, childName);
}

// Values are compared after integer parsing, so row="01" equals 1. An absent attribute fails the
// filter.
tinyxml2::XMLElement* FindChildByIntAttributes(const tinyxml2::XMLElement& parent,
                                               const std::vector<IntAttributeFilter>& filters,
                                               const char* childName) {
    for (const tinyxml2::XMLElement* child = parent.FirstChildElement(childName); child != nullptr;
         child = child->NextSiblingElement(childName)) {
        bool matches = true;
        for (const IntAttributeFilter& filter : filters) {
            if (filter.name.empty()) {
                continue;
            }
            const auto value = ReadIntAttribute(*child, filter.name.c_str());
            if (!value || *value != filter.value) {
                matches = false;
                break;
            }
        }
        if (matches) {
            return const_cast<tinyxml2::XMLElement*>(child);
        }
    }
    return nullptr;
}

}  // namespace KX_MT_Service
