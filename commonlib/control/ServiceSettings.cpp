/*
 * Converts ServiceSettings to and from its fixed 96-byte little-endian record. One table of
 * offsets and member pointers drives both PackSettings and UnpackSettings, so both keep the same
 * layout. The host bytes are copied whole at offset 16. SetSettingsHost and GetSettingsHost keep
 * the host a NUL-terminated text.
 */
#include "commonlib/control/ServiceSettings.h"

#include <algorithm>
#include <cstring>

namespace KX_MT_Service {

namespace {

// Where each field lies in the wire form: the 32-bit fields in order, the
// host between tuio_support and udp_port.
constexpr std::size_t kOffHost = 16;
// Pairs a record offset with the int32 member stored there.
struct IntField {
    std::size_t offset;
    std::int32_t ServiceSettings::*member;
};
// Offsets 16 to 47 are absent here: 12 + 4 starts the 32-byte host, and 16 + 32 = 48 is udp_port.
constexpr IntField kIntFields[] = {
    {0, &ServiceSettings::size},
    {4, &ServiceSettings::log},
    {8, &ServiceSettings::data},
    {12, &ServiceSettings::tuio_support},
    {48, &ServiceSettings::udp_port},
    {52, &ServiceSettings::flash_tuio_support},
    {56, &ServiceSettings::tcp_port},
    {60, &ServiceSettings::bound_with_display},
    {64, &ServiceSettings::enable_self_checking},
    {68, &ServiceSettings::dbclick_optimize_enable},
    {72, &ServiceSettings::writing_optimize_enable},
    {76, &ServiceSettings::enable_auto_scale},
    {80, &ServiceSettings::fps},
    {84, &ServiceSettings::enable_mouse_key_simulation},
    {88, &ServiceSettings::enable_touch},
    {92, &ServiceSettings::enable_global_gesture},
};

// Writes the lowest byte first; the caller must keep offset + 4 within the buffer.
void PutInt32(std::uint8_t* out, std::size_t offset, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) {
        out[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
}

std::int32_t GetInt32(const std::uint8_t* in, std::size_t offset) {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        bits |= static_cast<std::uint32_t>(in[offset + i]) << (8 * i);
    }
    return static_cast<std::int32_t>(bits);
}

}  // namespace

std::array<std::uint8_t, kServiceSettingsSize> PackSettings(const ServiceSettings& s) {
    // Zero-initialised, although the table and the host together fill all 96 bytes.
    std::array<std::uint8_t, kServiceSettingsSize> out{};
    std::uint8_t* p = out.data();
    for (const IntField& field : kIntFields) PutInt32(p, field.offset, s.*field.member);
    // The 32 host bytes go out as stored, padding included.
    std::memcpy(p + kOffHost, s.host.data(), kSettingsHostSize);
    return out;
}

bool UnpackSettings(std::span<const std::uint8_t> bytes, ServiceSettings& s) {
    // The length is checked before any field is written, so a short record leaves settings
    // untouched; bytes past 96 are ignored.
    if (bytes.size() < kServiceSettingsSize) {
        return false;
    }
    const std::uint8_t* p = bytes.data();
    for (const IntField& field : kIntFields) s.*field.member = GetInt32(p, field.offset);
    std::memcpy(s.host.data(), p + kOffHost, kSettingsHostSize);
    return true;
}

bool SetSettingsHost(ServiceSettings& settings, const std::string& host) {
    // A host of 32 characters or more would leave no room for the terminator, so it is refused and
    // the field is kept as it was.
    if (host.size() >= kSettingsHostSize) {
        return false;
    }
    // Clearing first leaves every byte after the text as NUL, so a shorter host fully erases a
    // longer one written before it.
    settings.host.fill('\0');
    std::copy(host.begin(), host.end(), settings.host.begin());
    return true;
}

bool GetSettingsHost(const ServiceSettings& settings, std::string& host) {
    const auto end = std::find(settings.host.begin(), settings.host.end(), '\0');
    // Without a NUL the field has no end, so nothing is read out.
    if (end == settings.host.end()) {
        return false;
    }
    host.assign(settings.host.begin(), end);
    return true;
}

}  // namespace KX_MT_Service
