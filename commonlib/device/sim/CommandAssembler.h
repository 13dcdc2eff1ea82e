#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KX_MT_Service {

// Collects the 2-byte output reports {0x01, byte} of the byte-by-byte command
// path into whole commands; the frame knows each command's length by its code.
class CommandAssembler {
public:
    // Adds one byte; returns true when it completed a command, left in `command`.
    bool Add(std::uint8_t byte, std::vector<std::uint8_t>& command);
    static std::size_t CommandLength(std::uint8_t reportId, std::uint8_t code, std::uint8_t argument);

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace KX_MT_Service
