/*
 * Builds the control channel's byte replies on top of MessageBuilder, and reads 4x4 matrices that
 * arrive as raw doubles. Each reply begins with its name and a NUL, followed by its fixed-size
 * body.
 */
#include "service/core/ControlProtocol.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace KX_MT_Service {

MessageBuilder BuildControlReplyHead(std::string_view name, const std::u16string& serial, std::int32_t value) {
    MessageBuilder reply(name);
    reply.WideString(serial).Int32(value);
    return reply;
}

// Five int32 fields go in little-endian whatever the host order, 20 bytes in all, and the rest of
// the 136-byte block stays zero; 1308 (0x051C), for one, becomes 1C 05 00 00.
std::array<std::uint8_t, kVersionBlockSize> MakeVersionBlock() {
    std::array<std::uint8_t, kVersionBlockSize> block{};
    const std::int32_t fields[] = {20, 4, 1308, 1, 9172};
    std::size_t at = 0;
    for (const std::int32_t field : fields) {
        const auto raw = static_cast<std::uint32_t>(field);
        for (std::size_t i = 0; i < 4; ++i) {
            block[at++] = static_cast<std::uint8_t>(raw >> (8 * i));
        }
    }
    return block;
}

std::vector<std::uint8_t> BuildVersionReply() {
    return MessageBuilder("GetVersion").Bytes(MakeVersionBlock()).Data();
}

std::vector<std::uint8_t> BuildParamReply(const ServiceSettings& settings) {
    // The packed settings are followed by 40 zero bytes of padding.
    return MessageBuilder("GetParam").Bytes(PackSettings(settings)).Zeros(kParamReplyPadding).Data();
}

WireMatrix ReadWireMatrix(std::span<const std::uint8_t, 128> bytes) {
    WireMatrix matrix{};
    // Copies the 128 bytes as they stand into the 16 doubles, so the host's byte order and double
    // layout decide the values.
    std::memcpy(matrix.data(), bytes.data(), bytes.size());
    return matrix;
}

bool AllFinite(const WireMatrix& matrix) {
    return std::all_of(matrix.begin(), matrix.end(), [](double value) { return std::isfinite(value); });
}

}  // namespace KX_MT_Service
