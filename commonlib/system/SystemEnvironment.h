#pragma once

#include <cstdint>
#include <string>

namespace platform {
class Clock;
class DisplayInfo;
class ProcessControl;
class RegistryStore;
class WindowSystem;
}  // namespace platform

namespace KX_MT_Service {

// Receives synthesised key strokes (virtual-key codes).
class KeyEventSink {
public:
    virtual ~KeyEventSink() = default;
    virtual void KeyEvent(std::uint8_t virtualKey, bool down) = 0;
};

// The operating-system version record, laid out as the extended version record.
struct OsVersionRecord {
    std::uint32_t majorVersion = 0;
    std::uint32_t minorVersion = 0;
    std::uint32_t buildNumber = 0;
    std::uint32_t platformId = 0;
    std::string csdVersion;
    std::uint16_t servicePackMajor = 0;
    std::uint16_t servicePackMinor = 0;
    std::uint16_t suiteMask = 0;
    std::uint8_t productType = 0;
};

// What this platform reports: a current desktop (10.0, workstation), so that
// every "or later" test holds.
OsVersionRecord ModernDesktopVersion();

// The platform layers the system helpers act through. The process uses the
// system's own; tests put fakes in place with ScopedSystemEnvironment.
struct SystemEnvironment {
    platform::DisplayInfo* display = nullptr;
    platform::WindowSystem* windows = nullptr;
    platform::ProcessControl* processes = nullptr;
    platform::Clock* clock = nullptr;
    platform::RegistryStore* registry = nullptr;
    // Null until an input device is installed; key strokes are then not sent.
    KeyEventSink* keys = nullptr;
    OsVersionRecord os = ModernDesktopVersion();
};

// A copy of the current layers; the system's own unless a test replaced them.
SystemEnvironment CurrentSystemEnvironment();

// Installs the sink that the charm-bar swipe sends its keys to.
void SetKeyEventSink(KeyEventSink* sink);

// Replaces the environment while it lives (tests).
class ScopedSystemEnvironment {
public:
    explicit ScopedSystemEnvironment(const SystemEnvironment& replacement);
    ~ScopedSystemEnvironment();
    ScopedSystemEnvironment(const ScopedSystemEnvironment&) = delete;
    ScopedSystemEnvironment& operator=(const ScopedSystemEnvironment&) = delete;

private:
    SystemEnvironment previous_;
};

}  // namespace KX_MT_Service
