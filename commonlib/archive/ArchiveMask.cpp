#include "commonlib/archive/ArchiveMask.h"

#include <cstdio>

namespace KX_MT_Service {

bool MaskArchiveHead(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (!file) return false;
    std::uint8_t head[4];
    bool done = std::fread(head, 1, sizeof(head), file) == sizeof(head);
    if (done) {
        for (std::uint8_t& b : head) b ^= kArchiveHeadMask;
        done = std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(head, 1, sizeof(head), file) == sizeof(head);
    }
    return std::fclose(file) == 0 && done;
}

}  // namespace KX_MT_Service
