#pragma once

#include <cstdint>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "commonlib/control/ServiceSettings.h"

// Building and reading control messages byte by byte, as the panel does: ASCII
// name and NUL, then little-endian integers, doubles and NUL-ended UTF-16 text.
namespace KX_MT_Service::core_testing {

using Bytes = std::vector<std::uint8_t>;

inline void PutInt(Bytes& out, std::int32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i)));
}
inline void PutText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }
inline void PutWide(Bytes& out, const std::u16string& text) {
    for (char16_t unit : text) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}
inline void PutDouble(Bytes& out, double value) {
    std::uint8_t raw[8];
    std::memcpy(raw, &value, 8);
    out.insert(out.end(), raw, raw + 8);
}
inline Bytes Named(const std::string& name) {
    Bytes out(name.begin(), name.end());
    out.push_back(0);
    return out;
}
// "SetTrans" with the record's size field and the 16 matrix elements.
inline Bytes SetTransMessage(const std::array<double, 16>& matrix, std::int32_t size = 136) {
    Bytes message = Named("SetTrans");
    PutInt(message, size);
    PutInt(message, 0);
    for (double value : matrix) PutDouble(message, value);
    return message;
}
// "SetParam" with the settings record, as the panel sends it.
inline Bytes SetParamMessage(const ServiceSettings& settings) {
    Bytes message = Named("SetParam");
    const auto record = PackSettings(settings);
    message.insert(message.end(), record.begin(), record.end());
    return message;
}
inline std::int32_t IntAt(const Bytes& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(bytes.at(offset + i)) << (8 * i);
    return static_cast<std::int32_t>(value);
}
inline void SetIntAt(Bytes& bytes, std::size_t offset, std::int32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
}

}  // namespace KX_MT_Service::core_testing
