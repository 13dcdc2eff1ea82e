#pragma once

#include <cstdint>
#include <string>

namespace KX_MT_Service {

// Combined (exclusive or) with the first 4 bytes of the archives the programs
// write (raw light captures, report archives), so that they do not open as
// ZIP files by accident.
constexpr std::uint8_t kArchiveHeadMask = 0x5A;

// Combines the first 4 bytes of an archive's `bytes` with the mask, in place;
// applied twice it restores them, so writers and readers share it. False,
// with nothing changed, when there are fewer than 4 bytes.
bool MaskArchiveHead(std::string& bytes);

}  // namespace KX_MT_Service
