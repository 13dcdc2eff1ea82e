#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tinyxml2.h>

// Value rules shared by every reader of the configuration files, and the lookups
// that pick a child element by its attributes.
namespace KX_MT_Service {

// Booleans are "true" or "false" without regard to case; any other text, and an
// absent attribute, give nothing.
std::optional<bool> ReadBoolAttribute(const tinyxml2::XMLElement& element, const char* name);
// Decimal integer: leading white space, optional sign, the leading digits; text
// without digits gives 0. Values beyond 32 bits are clamped. Nothing when absent.
std::optional<std::int32_t> ReadIntAttribute(const tinyxml2::XMLElement& element, const char* name);
// Leading decimal number (no hexadecimal, infinity or NaN), else 0.0; an empty
// value gives 0.0. Nothing when absent.
std::optional<double> ReadRealAttribute(const tinyxml2::XMLElement& element, const char* name);
std::optional<std::string> ReadTextAttribute(const tinyxml2::XMLElement& element, const char* name);

// The integer rule applied to a text.
std::int32_t ParseConfigInt(const char* text);
// The real rule applied to a text.
double ParseConfigReal(const char* text);
// Round-trip form of a double ("%.17g"): reading it back gives the same bits.
std::string FormatConfigReal(double value);

// Reads an integer attribute and accepts it only within [low, high]; a value
// outside is logged naming `what` and the attribute, and gives nothing.
std::optional<std::int32_t> ReadBoundedIntAttribute(const tinyxml2::XMLElement& element, const char* name,
                                                    std::int32_t low, std::int32_t high, const char* what);

// `display_monitor_mode`: "respective" (without regard to case) gives 1,
// anything else or nothing 0.
std::int32_t ReadDisplayMonitorMode(const tinyxml2::XMLElement& element);

// A source is a file path when it starts with '/' or its second character is
// ':'; anything else is XML text. Only absolute paths are opened. False when the
// source cannot be loaded or parsed, or the document has no element.
bool IsConfigSourcePath(const std::string& source);
bool LoadConfigSource(const std::string& source, tinyxml2::XMLDocument& document);

// A configuration file larger than this is refused.
inline constexpr std::size_t kMaxConfigFileBytes = 4 * 1024 * 1024;
// Loads and parses the configuration file at `path`, which must be a regular
// file of at most kMaxConfigFileBytes: the open never waits, so a FIFO or a
// device named by a peer cannot stall the caller. A refused file is logged and
// gives XML_ERROR_FILE_COULD_NOT_BE_OPENED.
tinyxml2::XMLError LoadConfigFile(const std::string& path, tinyxml2::XMLDocument& document);
// Logs that the configuration file `path` was refused, and `why`.
void LogRefusedConfigFile(const std::string& path, const std::string& why);

struct AttributeFilter {
    std::string name;
    std::string value;
};

struct IntAttributeFilter {
    std::string name;
    std::int32_t value = 0;
};

// First child called `childName` that carries every filter's attribute with the
// filter's value (compared without regard to case); filters with an empty name
// or value are ignored.
tinyxml2::XMLElement* FindChildByAttributes(const tinyxml2::XMLElement& parent,
                                            const std::vector<AttributeFilter>& filters, const char* childName);
tinyxml2::XMLElement* FindChildByAttribute(const std::string& value, const tinyxml2::XMLElement& parent,
                                           const char* childName, const char* attributeName);
// Same with integer values; filters with an empty name are ignored.
tinyxml2::XMLElement* FindChildByIntAttributes(const tinyxml2::XMLElement& parent,
                                               const std::vector<IntAttributeFilter>& filters,
                                               const char* childName);
// The first child called `childName`, made when there is none: what is written
// into it must not silently be lost at the next start.
tinyxml2::XMLElement& ChildElementOrNew(tinyxml2::XMLElement& parent, const char* childName);

// True when both texts are equal when A-Z are taken as a-z.
bool EqualsIgnoreCase(const std::string& left, const std::string& right);

}  // namespace KX_MT_Service
