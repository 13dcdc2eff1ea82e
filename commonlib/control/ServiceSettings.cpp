#include "commonlib/control/ServiceSettings.h"

#include <algorithm>
#include <cstring>

namespace KX_MT_Service {

namespace {

// Offsets of the wire form.
constexpr std::size_t kOffSize = 0;
constexpr std::size_t kOffLog = 4;
constexpr std::size_t kOffData = 8;
constexpr std::size_t kOffTuioSupport = 12;
constexpr std::size_t kOffHost = 16;
constexpr std::size_t kOffUdpPort = 48;
constexpr std::size_t kOffFlashTuioSupport = 52;
constexpr std::size_t kOffTcpPort = 56;
constexpr std::size_t kOffBoundWithDisplay = 60;
constexpr std::size_t kOffSelfChecking = 64;
constexpr std::size_t kOffDbclickEnable = 68;
constexpr std::size_t kOffWritingEnable = 72;
constexpr std::size_t kOffAutoScale = 76;
constexpr std::size_t kOffFps = 80;
constexpr std::size_t kOffMouseKeySimulation = 84;
constexpr std::size_t kOffEnableTouch = 88;
constexpr std::size_t kOffGlobalGesture = 92;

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
    std::array<std::uint8_t, kServiceSettingsSize> out{};
    std::uint8_t* p = out.data();
    PutInt32(p, kOffSize, s.size);
    PutInt32(p, kOffLog, s.log);
    PutInt32(p, kOffData, s.data);
    PutInt32(p, kOffTuioSupport, s.tuio_support);
    std::memcpy(p + kOffHost, s.host.data(), kSettingsHostSize);
    PutInt32(p, kOffUdpPort, s.udp_port);
    PutInt32(p, kOffFlashTuioSupport, s.flash_tuio_support);
    PutInt32(p, kOffTcpPort, s.tcp_port);
    PutInt32(p, kOffBoundWithDisplay, s.bound_with_display);
    PutInt32(p, kOffSelfChecking, s.enable_self_checking);
    PutInt32(p, kOffDbclickEnable, s.dbclick_optimize_enable);
    PutInt32(p, kOffWritingEnable, s.writing_optimize_enable);
    PutInt32(p, kOffAutoScale, s.enable_auto_scale);
    PutInt32(p, kOffFps, s.fps);
    PutInt32(p, kOffMouseKeySimulation, s.enable_mouse_key_simulation);
    PutInt32(p, kOffEnableTouch, s.enable_touch);
    PutInt32(p, kOffGlobalGesture, s.enable_global_gesture);
    return out;
}

bool UnpackSettings(std::span<const std::uint8_t> bytes, ServiceSettings& s) {
    if (bytes.size() < kServiceSettingsSize) {
        return false;
    }
    const std::uint8_t* p = bytes.data();
    s.size = GetInt32(p, kOffSize);
    s.log = GetInt32(p, kOffLog);
    s.data = GetInt32(p, kOffData);
    s.tuio_support = GetInt32(p, kOffTuioSupport);
    std::memcpy(s.host.data(), p + kOffHost, kSettingsHostSize);
    s.udp_port = GetInt32(p, kOffUdpPort);
    s.flash_tuio_support = GetInt32(p, kOffFlashTuioSupport);
    s.tcp_port = GetInt32(p, kOffTcpPort);
    s.bound_with_display = GetInt32(p, kOffBoundWithDisplay);
    s.enable_self_checking = GetInt32(p, kOffSelfChecking);
    s.dbclick_optimize_enable = GetInt32(p, kOffDbclickEnable);
    s.writing_optimize_enable = GetInt32(p, kOffWritingEnable);
    s.enable_auto_scale = GetInt32(p, kOffAutoScale);
    s.fps = GetInt32(p, kOffFps);
    s.enable_mouse_key_simulation = GetInt32(p, kOffMouseKeySimulation);
    s.enable_touch = GetInt32(p, kOffEnableTouch);
    s.enable_global_gesture = GetInt32(p, kOffGlobalGesture);
    return true;
}

bool SetSettingsHost(ServiceSettings& settings, const std::string& host) {
    if (host.size() >= kSettingsHostSize) {
        return false;
    }
    settings.host.fill('\0');
    std::copy(host.begin(), host.end(), settings.host.begin());
    return true;
}

bool GetSettingsHost(const ServiceSettings& settings, std::string& host) {
    const auto end = std::find(settings.host.begin(), settings.host.end(), '\0');
    if (end == settings.host.end()) {
        return false;
    }
    host.assign(settings.host.begin(), end);
    return true;
}

}  // namespace KX_MT_Service
