/*
 * Turns the service's reply bytes into typed values. SplitReply separates the NUL-ended name from
 * the payload, and each decoder reads one reply shape from the payload with PayloadReader into a
 * plain struct. Every decoder returns an empty optional instead of a partial struct when the bytes
 * fall short or a check fails, so a caller can drop the reply after one test. The functions keep
 * no state and may be called in any order.
 */
#include "panel/commands/ControlReplies.h"

#include <algorithm>

#include "commonlib/control/ControlMessage.h"

namespace KX_MT_Service {
namespace {

// The value the leading size field of a version reply must hold; any other value refuses the
// reply, even when all five fields read.
constexpr std::int32_t kVersionFieldsSize = 20;
// The serial starts after the size field and the unread int32 that follows it.
constexpr std::size_t kHardwareSerialOffset = 8;
constexpr std::size_t kHardwareSerialBytes = 16;

}  // namespace

std::optional<ReplyParts> SplitReply(std::span<const std::uint8_t> message) {
    // Only the first NUL splits, so the payload may hold NULs of its own. For
    // {'S','e','t','P','a','r','a','m',0,1,0,0,0} the name is "SetParam" and the payload is the 4
    // bytes after the NUL; a lone NUL gives an empty name and an empty payload.
    const auto nul = std::find(message.begin(), message.end(), std::uint8_t{0});
    if (nul == message.end()) return std::nullopt;
    ReplyParts parts;
    parts.name.assign(message.begin(), nul);
    // The payload is a view into the caller's bytes and is valid only while they are.
    parts.payload = message.subspan(static_cast<std::size_t>(nul - message.begin()) + 1);
    return parts;
}

std::optional<OpenUsbReply> DecodeOpenUsbReply(std::span<const std::uint8_t> payload) {
    PayloadReader reader(payload);
    OpenUsbReply reply;
    // The reads run without checks between them; the reply is given only when Ok() holds after the
    // last read.
    reader.ReadWideString(reply.serial);
    reader.ReadInt32(reply.status);
    reader.ReadInt32(reply.reason);
    reader.ReadInt32(reply.scanRateSupport);
    if (!reader.Ok()) return std::nullopt;
    return reply;
}

std::optional<SerialStatusValue> DecodeSerialStatusValue(std::span<const std::uint8_t> payload) {
    PayloadReader reader(payload);
    SerialStatusValue reply;
    reader.ReadWideString(reply.serial);
    reader.ReadInt32(reply.status);
    reader.ReadInt32(reply.value);
    if (!reader.Ok()) return std::nullopt;
    return reply;
}

std::optional<SerialStatus> DecodeSerialStatus(std::span<const std::uint8_t> payload) {
    PayloadReader reader(payload);
    SerialStatus reply;
    reader.ReadWideString(reply.serial);
    reader.ReadInt32(reply.status);
    if (!reader.Ok()) return std::nullopt;
    return reply;
}

std::optional<std::int32_t> DecodeStatus(std::span<const std::uint8_t> payload) {
    PayloadReader reader(payload);
    std::int32_t status = 0;
    if (!reader.ReadInt32(status)) return std::nullopt;
    return status;
}

std::optional<HardwarePropertyReply> DecodeHardwareProperty(std::span<const std::uint8_t> payload) {
    PayloadReader reader(payload);
    HardwarePropertyReply reply;
    // The size only has to be readable here; its value is left to the caller. Fewer than 8 bytes
    // leave no room for the serial field.
    if (!reader.ReadInt32(reply.size) || payload.size() < kHardwareSerialOffset) return std::nullopt;
    // The serial field holds 16 bytes, NUL-padded; a serial of all 16 has no NUL.
    const auto text = payload.subspan(kHardwareSerialOffset,
                                      std::min(kHardwareSerialBytes, payload.size() - kHardwareSerialOffset));
    const auto nul = std::find(text.begin(), text.end(), std::uint8_t{0});
    // A missing NUL is accepted only when all 16 field bytes are present. A 10-byte payload with
    // "AB" at offset 8 has a 2-byte field without a NUL and is refused, while 16 non-NUL bytes
    // become a 16-character serial.
    if (nul == text.end() && text.size() < kHardwareSerialBytes) return std::nullopt;
    reply.serial.assign(text.begin(), nul);
    return reply;
}

std::optional<VersionReply> DecodeVersion(std::span<const std::uint8_t> payload) {
    PayloadReader reader(payload);
    std::int32_t size = 0;
    VersionReply reply;
    reader.ReadInt32(size);
    reader.ReadInt32(reply.major);
    reader.ReadInt32(reply.minor);
    reader.ReadInt32(reply.buildHigh);
    reader.ReadInt32(reply.buildLow);
    // Bytes after the five fields are not looked at.
    if (!reader.Ok() || size != kVersionFieldsSize) return std::nullopt;
    return reply;
}

std::optional<ServiceSettings> DecodeParam(std::span<const std::uint8_t> payload) {
    ServiceSettings settings;
    // Besides unpacking, the record's own size field must equal kServiceSettingsSize.
    if (!UnpackSettings(payload, settings) || settings.size != static_cast<std::int32_t>(kServiceSettingsSize)) {
        return std::nullopt;
    }
    return settings;
}

}  // namespace KX_MT_Service
