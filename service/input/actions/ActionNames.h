#pragma once

#include <cstdint>
#include <string>

namespace KX_MT_Service {

// Name tables of the action vocabulary; each is built once and read-only after.
// Names compare exactly unless said otherwise.

bool InputActionTypeFromName(const std::string& text, std::int32_t& type);
// Virtual-key code of a key name; 0 when unknown.
std::uint16_t KeyCodeFromName(const std::string& text);
// One mouse-flag name; 0 when unknown.
std::uint16_t MouseFlagFromName(const std::string& text);
// The mouse flag of a mouse message (512 to 525); 0 when it has none.
std::uint16_t MouseFlagOfMessage(std::int32_t message);
// Mouse data by the flags: the bits of a float for the wheel, a direction for a
// move, a location otherwise (compared without regard to case).
std::int32_t MouseDataFromText(std::int32_t flags, const std::string& text);
int PointSelectorFromName(const std::string& text);
bool IsExtendedKey(std::uint16_t vk);
// 0 when unknown.
std::int32_t MessageFromName(const std::string& text);
std::int32_t MessageTargetFromName(const std::string& text);
std::int32_t MessageWParamFromText(const std::string& text, std::int32_t message);
std::int32_t MessageLParamFromText(const std::string& text, std::int32_t message, std::int32_t wparam);
int ParseMousePosEngineName(const std::string& text);
int ParseInputEngineName(const std::string& text);

// A signed integer in decimal, in hexadecimal after "0x" or in octal after a
// leading zero: the value of the longest valid prefix, 0 when there is none.
std::int32_t IntegerFromText(const std::string& text);

}  // namespace KX_MT_Service
