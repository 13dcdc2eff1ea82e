/*
 * Rebuilds commands that arrive one byte at a time: bytes collect in bytes_ until the first three,
 * report id, code and argument, let CommandLength fix the length; then the whole command is handed
 * out and collection starts over.
 */
#include "commonlib/device/sim/CommandAssembler.h"

namespace KX_MT_Service {

std::size_t CommandAssembler::CommandLength(std::uint8_t reportId, std::uint8_t code, std::uint8_t argument) {
    if (reportId == 0x10) return 16;
    switch (code) {
        case 0xBC:
            return argument == 0x01 ? 9 : 16;
        case 0xD3:
            return 16;
        case 0xF7:
            return 64;
        default:
            return 9;
    }
}

bool CommandAssembler::Add(std::uint8_t byte, std::vector<std::uint8_t>& command) {
    bytes_.push_back(byte);
    if (bytes_.size() < 3) return false;
    if (bytes_.size() < CommandLength(bytes_[0], bytes_[1], bytes_[2])) return false;
    // The move leaves bytes_ unspecified; clear() makes it empty for the next command.
    command = std::move(bytes_);
    bytes_.clear();
    return true;
}

}  // namespace KX_MT_Service
