#pragma once

#include <cstdint>
#include <vector>

#include "platform/input/InputRecord.h"

namespace platform {

// The desktop's key (a Linux input key code) of a PC set-1 scan code; with
// `extended` the code follows an E0 prefix. 0 when no key has that code.
std::uint16_t LinuxKeyOfScanCode(std::uint16_t scan, bool extended);

// Every key some scan code names, for the keyboard device to announce.
std::vector<std::uint16_t> ScanCodeKeys();

// The desktop key a keyboard record presses: by its scan code when the record
// says so, else by its virtual key; 0 when there is none, and for characters.
std::uint16_t LinuxKeyOfRecord(const KeyboardInputFields& key);

}  // namespace platform
