#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/hid/HidTypes.h"

namespace platform {

// The opened bulk interface of a light-model frame: whole blocks in, commands
// out, and a reset of the link. Every call is safe from any thread; CancelRead
// is meant for another thread than the reader.
class BulkLink {
public:
    virtual ~BulkLink() = default;

    // Waits for one block and copies at most buffer.size() bytes of it.
    // timeoutMs < 0 waits without limit.
    virtual IoResult Read(std::span<std::uint8_t> buffer, int timeoutMs) = 0;
    // Ends the pending read with Stopped; with none pending, the next read
    // returns Stopped at once.
    virtual void CancelRead() = 0;
    virtual IoResult Write(std::span<const std::uint8_t> data, int timeoutMs) = 0;
    // Resets the link (the frame's driver restarts its transfer); false on failure.
    virtual bool Reset() = 0;
    // Releases the interface; later calls fail with EBADF.
    virtual void Close() = 0;
};

// Opens bulk interfaces by the path the HID system lists for them, with or
// without the driver suffix "\Korvex".
class BulkSystem {
public:
    virtual ~BulkSystem() = default;
    // Null with `error` set to an errno value on failure.
    virtual std::unique_ptr<BulkLink> OpenBulk(const std::u16string& path, int& error) = 0;
};

// The suffix the frame's driver expects after an interface path.
inline constexpr char16_t kBulkPathSuffix[] = u"\\Korvex";

// The path without a trailing driver suffix (compared without regard to case).
std::u16string StripBulkSuffix(const std::u16string& path);

// The bulk interfaces of the machine's USB devices (libusb).
BulkSystem& UsbBulkSystem();

// The bulk system that serves `system`'s interfaces: its own when it presents
// bulk interfaces too (the simulated frames), otherwise UsbBulkSystem().
class HidSystem;
BulkSystem& BulkSystemFor(HidSystem& system);

}  // namespace platform
