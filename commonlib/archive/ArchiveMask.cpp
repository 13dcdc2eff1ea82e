/*
 * Applies the archive head mask to the first 4 bytes in place with exclusive or, and leaves
 * everything after them unchanged.
 */
#include "commonlib/archive/ArchiveMask.h"

namespace KX_MT_Service {

bool MaskArchiveHead(std::string& bytes) {
    // With fewer than 4 bytes the bytes are left unchanged.
    if (bytes.size() < 4) return false;
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>(bytes[i] ^ kArchiveHeadMask);
    return true;
}

}  // namespace KX_MT_Service
