/*
 * Parses one action element from configuration into an InputAction. ParseInputAction reads the
 * shared type, flag, code and extra attributes, resolves the type name and dispatches to one
 * parser per type. Each parser fills only its own member, using the name tables, and returns 0 on
 * success or -1 on failure. On failure, fields written before the failing check keep the values
 * already put there.
 */
#include "service/input/actions/InputActionParser.h"

#include <algorithm>
#include <map>

#include "platform/input/VirtualKeyTable.h"
#include "service/input/actions/ActionNames.h"

namespace KX_MT_Service {
namespace {

// Messages 512 to 525 are the mouse messages whose parameters are read as mouse flags and mouse
// data.
constexpr std::int32_t kFirstMouseMessage = 512;
constexpr std::int32_t kLastMouseMessage = 525;
// Upper bound for a delay value; parsed delays are clamped to 0 through this value.
constexpr std::int32_t kMaxDelayMs = 65535;

int ParseMouse(const std::string& flag, const std::string& code, const char* extra, MouseAction& mouse) {
    mouse.flags = MouseFlagFromName(flag);
    mouse.data = MouseDataFromText(mouse.flags, code);
    // The extra attribute is optional; when it is absent the empty name gives selector 0.
    mouse.selector = PointSelectorFromName(extra ? extra : "");
    return 0;
}

int ParseKey(const std::string& flag, const std::string& code, KeyAction& key) {
    // An unknown key name gives vk 0, and the scan code is looked up for it anyway.
    key.vk = KeyCodeFromName(code);
    key.scan = platform::ScanCodeOfVirtualKey(key.vk);
    // Only "down" and "up" are accepted, exactly; on any other flag vk and scan have already been
    // written when -1 is returned.
    if (flag == "down") {
        key.key_flags = 0;
    } else if (flag == "up") {
        key.key_flags = 2;
    } else {
        return -1;
    }
    return 0;
}

int ParseHardware(const std::string& flag, const std::string& code, HardwareAction& hardware) {
    static const std::map<std::string, std::int32_t> kinds = {{"delay", kHardwareDelay},
                                                              {"touch_keyboard", kHardwareTouchKeyboard},
                                                              {"mouse_cursor", kHardwareMouseCursor},
                                                              {"mouse_pos_engine", kHardwareMousePosEngine},
                                                              {"mouse_acc", kHardwareMouseAcc}};
    const auto kind = kinds.find(flag);
    // An unknown flag falls back to a delay rather than failing.
    hardware.kind = kind == kinds.end() ? kHardwareDelay : kind->second;
    switch (hardware.kind) {
    case kHardwareDelay:
        // A pause never runs backwards nor beyond what the executor can carry.
        hardware.value = std::clamp(IntegerFromText(code), 0, kMaxDelayMs);
        return 0;
    case kHardwareTouchKeyboard:
    case kHardwareMouseCursor:
        // "show" gives 1 and "hide" gives 2; any other text gives 0 without failing.
        hardware.value = code == "show" ? 1 : code == "hide" ? 2 : 0;
        return 0;
    case kHardwareMousePosEngine:
        hardware.value = ParseMousePosEngineName(code);
        return 0;
    // Only the mouse_acc kind reaches this branch, and it is the only kind whose value text can
    // make parsing fail.
    default:
        if (code == "stop") {
            hardware.value = 0;
        } else if (code == "restore") {
            hardware.value = 1;
        } else {
            return -1;
        }
        return 0;
    }
}

int ParseMessage(const std::string& flag, const std::string& code, MessageAction& message) {
    message.message = MessageFromName(flag);
    if (message.message == 0) {
        return -1;
    }
    // All spaces and tabs are removed first, so "target = parent" reads the same as
    // "target=parent".
    std::string compact;
    std::copy_if(code.begin(), code.end(), std::back_inserter(compact), [](char c) { return c != ' ' && c != '\t'; });
    // Only these four keys are accepted, and every key is present from the start, so the lookups
    // by operator[] below never add entries.
    std::map<std::string, std::string> items = {{"target", ""}, {"wparam", ""}, {"lparam", ""}, {"extra", ""}};
    std::size_t start = 0;
    // The loop runs for one item past the last comma; when no comma remains, comma equals the
    // length and start moves beyond it, which ends the loop.
    while (start <= compact.size()) {
        const std::size_t comma = std::min(compact.find(',', start), compact.size());
        const std::string item = compact.substr(start, comma - start);
        start = comma + 1;
        // Empty items, from ",," or a trailing comma, are skipped rather than rejected.
        if (item.empty()) {
            continue;
        }
        const std::size_t equals = item.find('=');
        if (equals == std::string::npos) {
            return -1;
        }
        const auto slot = items.find(item.substr(0, equals));
        if (slot == items.end()) {
            return -1;
        }
        // A repeated key keeps its last value.
        slot->second = item.substr(equals + 1);
    }
    message.target = MessageTargetFromName(items["target"]);
    if (message.message >= kFirstMouseMessage && message.message <= kLastMouseMessage) {
        // For mouse messages the wparam is the message's own mouse flag, and the text of the
        // "wparam" item becomes mouse data in lparam: "wparam=120" with wm_mousewheel gives wparam
        // 2048 and lparam the bits of 120.0f.
        message.wparam = MouseFlagOfMessage(message.message);
        message.lparam = MouseDataFromText(message.wparam, items["wparam"]);
        // Here the text of the "lparam" item names the point selector instead of an lparam value.
        message.selector = PointSelectorFromName(items["lparam"]);
    } else {
        message.wparam = MessageWParamFromText(items["wparam"], message.message);
        message.lparam = MessageLParamFromText(items["lparam"], message.message, message.wparam);
        message.selector = 0;
    }
    return 0;
}

int ParseCommand(const std::string& flag, const std::string& code, CommandAction& command) {
    // Only the change_trans command exists; translator names longer than kCommandTextMax
    // characters are rejected.
    if (flag != "change_trans" || code.size() > kCommandTextMax) {
        return -1;
    }
    command.command = 0;
    command.command_text = code;
    return 0;
}

int ParseReturnMouse(const tinyxml2::XMLElement& element, const std::string& flag, const std::string& code,
                     ReturnMouseAction& glide) {
    // flags and data are written before the attribute check below, so they stay set even when -1
    // is returned.
    glide.flags = MouseFlagFromName(flag);
    glide.data = MouseDataFromText(glide.flags, code);
    const char* index = element.Attribute("param_index");
    const char* coefficient = element.Attribute("param_coefficient");
    const char* delay = element.Attribute("delay_time");
    // The index, coefficient and delay attributes are all required.
    if (index == nullptr || coefficient == nullptr || delay == nullptr) {
        return -1;
    }
    // The integers are narrowed by plain casts, so param_index 300 is stored as 44.
    glide.param_index = static_cast<std::uint8_t>(IntegerFromText(index));
    glide.param_coefficient = static_cast<std::int16_t>(IntegerFromText(coefficient));
    glide.delay_time = static_cast<std::int16_t>(IntegerFromText(delay));
    const char* flag2 = element.Attribute("flag2");
    const char* code2 = element.Attribute("code2");
    // The second flag and data are set only when both attributes are present; otherwise they are
    // left as they were.
    if (flag2 != nullptr && code2 != nullptr) {
        glide.flags2 = MouseFlagFromName(flag2);
        glide.data2 = MouseDataFromText(glide.flags2, code2);
    }
    if (const char* tolerance = element.Attribute("divide_line_tolerance")) {
        glide.divide_line_tolerance = std::strtod(tolerance, nullptr);
    }
    return 0;
}

}  // namespace

int ParseInputAction(const tinyxml2::XMLElement& element, InputAction& action) {
    const char* type = element.Attribute("type");
    const char* flag = element.Attribute("flag");
    const char* code = element.Attribute("code");
    const char* extra = element.Attribute("extra");
    // The type, flag and code attributes are required; extra is optional and may be null.
    if (type == nullptr || flag == nullptr || code == nullptr) {
        return -1;
    }
    if (!InputActionTypeFromName(type, action.type)) {
        return -1;
    }
    switch (action.type) {
    case kActionMouse:
        return ParseMouse(flag, code, extra, action.mouse);
    case kActionKey:
        return ParseKey(flag, code, action.key);
    case kActionHardware:
        return ParseHardware(flag, code, action.hardware);
    case kActionMessage:
        return ParseMessage(flag, code, action.message);
    case kActionCommand:
        return ParseCommand(flag, code, action.command);
    // InputActionTypeFromName yields only types 0 to 5, so this branch handles exactly type 5,
    // auto_back_mouse.
    default:
        return ParseReturnMouse(element, flag, code, action.returnMouse);
    }
}

// Forwards to the table lookup, which compares exactly; an unmatched name gives 0.
std::int32_t ActionEngineNames::ParseMousePosEngineName(const std::string& lowerName) const {
    return KX_MT_Service::ParseMousePosEngineName(lowerName);
}

std::int32_t ActionEngineNames::ParseInputEngineName(const std::string& lowerName) const {
    return KX_MT_Service::ParseInputEngineName(lowerName);
}

}  // namespace KX_MT_Service
