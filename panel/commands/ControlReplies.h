#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "commonlib/control/ServiceSettings.h"

namespace KX_MT_Service {

// A reply split at its name's NUL; nothing when the bytes hold no NUL.
struct ReplyParts {
    std::string name;
    std::span<const std::uint8_t> payload;
};
std::optional<ReplyParts> SplitReply(std::span<const std::uint8_t> message);

// The decoders read only the payload's own bytes; each gives nothing when the
// payload is too short or a text has no terminator in it.
struct OpenUsbReply {
    std::u16string serial;
    std::int32_t status = 0;
    std::int32_t reason = 0;
    std::int32_t scanRateSupport = 0;
};
std::optional<OpenUsbReply> DecodeOpenUsbReply(std::span<const std::uint8_t> payload);

// "CloseUSB", "OpenComposite", "CloseComposite", "QueryDevHeight" (status is
// the ask flag there): serial, int32 status, int32 value.
struct SerialStatusValue {
    std::u16string serial;
    std::int32_t status = 0;
    std::int32_t value = 0;
};
std::optional<SerialStatusValue> DecodeSerialStatusValue(std::span<const std::uint8_t> payload);

// "Rescale", "QueryDevScaled": serial, int32.
struct SerialStatus {
    std::u16string serial;
    std::int32_t status = 0;
};
std::optional<SerialStatus> DecodeSerialStatus(std::span<const std::uint8_t> payload);

// "SetTrans", "SetMultiDisplayScreenTrans", "SetParam": one int32.
std::optional<std::int32_t> DecodeStatus(std::span<const std::uint8_t> payload);

// "GetHardwareProperty": int32 size, int32 (not read), the serial as 8-bit
// text in a 16-byte field, ended by a NUL when shorter. The size is returned
// as read; the caller checks it.
struct HardwarePropertyReply {
    std::int32_t size = 0;
    std::string serial;
};
std::optional<HardwarePropertyReply> DecodeHardwareProperty(std::span<const std::uint8_t> payload);

// "GetVersion": int32 20, then major, minor, build high, build low.
struct VersionReply {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t buildHigh = 0;
    std::int32_t buildLow = 0;
};
std::optional<VersionReply> DecodeVersion(std::span<const std::uint8_t> payload);

// "GetParam": the 96-byte record whose first int32 is 96.
std::optional<ServiceSettings> DecodeParam(std::span<const std::uint8_t> payload);

}  // namespace KX_MT_Service
