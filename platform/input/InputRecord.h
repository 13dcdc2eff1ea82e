#pragma once

#include <cstdint>

namespace platform {

// The synthetic-input record of the Windows input model: a 32-bit type and then
// the mouse, keyboard or hardware member, 28 bytes in all. The service's input
// vocabulary (flags, virtual keys) is kept in these terms and turned into the
// desktop's own events only by the input sink.
struct MouseInputFields {
    std::int32_t dx;
    std::int32_t dy;
    std::uint32_t mouseData;
    std::uint32_t dwFlags;
    std::uint32_t time;
    std::uint32_t dwExtraInfo;
};

struct KeyboardInputFields {
    std::uint16_t wVk;
    std::uint16_t wScan;
    std::uint32_t dwFlags;
    std::uint32_t time;
    std::uint32_t dwExtraInfo;
};

struct HardwareInputFields {
    std::uint32_t uMsg;
    std::uint16_t wParamL;
    std::uint16_t wParamH;
};

struct InputRecord {
    std::uint32_t type;
    union {
        MouseInputFields mi;
        KeyboardInputFields ki;
        HardwareInputFields hi;
    };
};
static_assert(sizeof(InputRecord) == 28);

inline constexpr std::uint32_t kInputMouse = 0;
inline constexpr std::uint32_t kInputKeyboard = 1;
inline constexpr std::uint32_t kInputHardware = 2;

inline constexpr std::uint32_t kMouseMove = 0x0001;
inline constexpr std::uint32_t kMouseLeftDown = 0x0002;
inline constexpr std::uint32_t kMouseLeftUp = 0x0004;
inline constexpr std::uint32_t kMouseRightDown = 0x0008;
inline constexpr std::uint32_t kMouseRightUp = 0x0010;
inline constexpr std::uint32_t kMouseMiddleDown = 0x0020;
inline constexpr std::uint32_t kMouseMiddleUp = 0x0040;
inline constexpr std::uint32_t kMouseXDown = 0x0080;
inline constexpr std::uint32_t kMouseXUp = 0x0100;
inline constexpr std::uint32_t kMouseWheel = 0x0800;
inline constexpr std::uint32_t kMouseHWheel = 0x1000;
inline constexpr std::uint32_t kMouseVirtualDesk = 0x4000;
inline constexpr std::uint32_t kMouseAbsolute = 0x8000;

inline constexpr std::uint32_t kKeyExtended = 0x0001;
inline constexpr std::uint32_t kKeyUp = 0x0002;
inline constexpr std::uint32_t kKeyUnicode = 0x0004;
inline constexpr std::uint32_t kKeyScanCode = 0x0008;

// One notch of the wheel in mouse data.
inline constexpr std::int32_t kWheelDelta = 120;

// Compares the member the type selects; records of an unknown type compare by type.
bool operator==(const InputRecord& a, const InputRecord& b);

inline InputRecord MakeMouseRecord(std::int32_t dx, std::int32_t dy, std::uint32_t data, std::uint32_t flags,
                                   std::uint32_t time = 0) {
    InputRecord record{};
    record.type = kInputMouse;
    record.mi = MouseInputFields{dx, dy, data, flags, time, 0};
    return record;
}

inline InputRecord MakeKeyRecord(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
    InputRecord record{};
    record.type = kInputKeyboard;
    record.ki = KeyboardInputFields{vk, scan, flags, 0, 0};
    return record;
}

inline InputRecord MakeCommandRecord(std::uint32_t command, std::uint16_t argument) {
    InputRecord record{};
    record.type = kInputHardware;
    record.hi = HardwareInputFields{command, argument, 0};
    return record;
}

}  // namespace platform
