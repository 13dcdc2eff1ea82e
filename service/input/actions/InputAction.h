#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KX_MT_Service {

// Action types of an `input` element.
inline constexpr std::int32_t kActionMouse = 0;
inline constexpr std::int32_t kActionKey = 1;
inline constexpr std::int32_t kActionHardware = 2;
inline constexpr std::int32_t kActionMessage = 3;
inline constexpr std::int32_t kActionCommand = 4;
inline constexpr std::int32_t kActionAutoBackMouse = 5;

// Hardware kinds.
inline constexpr std::int32_t kHardwareDelay = 0;
inline constexpr std::int32_t kHardwareTouchKeyboard = 1;
inline constexpr std::int32_t kHardwareMouseCursor = 2;
inline constexpr std::int32_t kHardwareMousePosEngine = 3;
inline constexpr std::int32_t kHardwareMouseAcc = 4;

// Message targets.
inline constexpr std::int32_t kTargetSelf = 0;
inline constexpr std::int32_t kTargetParent = 1;
inline constexpr std::int32_t kTargetGrand = 2;
inline constexpr std::int32_t kTargetNull = 3;
inline constexpr std::int32_t kTargetBroadcast = 4;

// The longest translator name a "change_trans" command carries.
inline constexpr std::size_t kCommandTextMax = 261;

// Laid out as the mouse member of an input record; the point selector rides in
// the time field.
struct MouseAction {
    std::int32_t dx;
    std::int32_t dy;
    std::int32_t data;
    std::int32_t flags;
    std::int32_t selector;
    std::int32_t extra_info;
};

// Laid out as the keyboard member of an input record.
struct KeyAction {
    std::uint16_t vk;
    std::uint16_t scan;
    std::int32_t key_flags;
    std::int32_t time;
    std::int32_t extra_info;
};

struct HardwareAction {
    std::int32_t kind;
    std::int32_t value;
};

struct MessageAction {
    std::int32_t message;
    std::int32_t target;
    std::int32_t wparam;
    std::int32_t lparam;
    std::int32_t selector;
};

struct CommandAction {
    std::int16_t command = 0;
    std::string command_text;
};

struct ReturnMouseAction {
    std::int32_t flags;
    std::int32_t data;
    std::uint8_t param_index;
    std::int16_t param_coefficient;
    std::int16_t delay_time;
    std::int32_t data2;
    std::int32_t flags2;
    double divide_line_tolerance;
};

// One configured action; only the member of its type is used. Every field
// starts at zero.
struct InputAction {
    std::int32_t type = 0;
    MouseAction mouse{};
    KeyAction key{};
    HardwareAction hardware{};
    MessageAction message{};
    CommandAction command{};
    ReturnMouseAction returnMouse{};
};

// A translator's answer to one gesture code (one `operation` element).
struct GestureActionEntry {
    std::int32_t code = -1;
    // 0: no limit on continuous deliveries.
    std::int32_t max_continuous_count = 0;
    std::vector<InputAction> actions;
};

}  // namespace KX_MT_Service
