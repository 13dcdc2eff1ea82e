#pragma once

#include <cstdint>

namespace platform {

// X key codes of an evdev keyboard are the kernel's key codes plus 8.
inline constexpr unsigned kEvdevKeycodeOffset = 8;

// The desktop's key (a Linux input key code) for a virtual-key code; 0 when the
// key has none.
std::uint16_t LinuxKeyOfVirtualKey(std::uint16_t vk);

// The scan code (PC set 1, US layout) of a virtual-key code; 0 when it has none.
std::uint16_t ScanCodeOfVirtualKey(std::uint16_t vk);

}  // namespace platform
