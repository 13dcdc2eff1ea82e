#pragma once

#include <cstdint>
#include <string>

namespace KX_MT_Service {

// Combined (exclusive or) with the first 4 bytes of the archives the programs
// write (raw light captures, report archives), so that they do not open as
// ZIP files by accident.
constexpr std::uint8_t kArchiveHeadMask = 0x5A;

// Combines the first 4 bytes of the file with the mask, in place; applied
// twice it restores the file, so writers and readers share it. False when the
// file cannot be opened, is shorter than 4 bytes or cannot be written.
bool MaskArchiveHead(const std::string& path);

}  // namespace KX_MT_Service
