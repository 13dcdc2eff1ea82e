#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/hid/HidTypes.h"

struct libusb_context;

namespace platform {

// One libusb session, shared by the HID system and the devices it opens.
class UsbContext {
public:
    UsbContext();
    ~UsbContext();
    UsbContext(const UsbContext&) = delete;
    UsbContext& operator=(const UsbContext&) = delete;

    libusb_context* Get() const { return context_; }

private:
    libusb_context* context_ = nullptr;
};

// The strings the kernel already read from a USB device (sysfs), with the
// descriptor indices they came from; used when the device cannot be opened
// through libusb (no access to its node).
struct CachedUsbStrings {
    std::uint8_t manufacturerIndex = 0;
    std::uint8_t productIndex = 0;
    std::uint8_t serialIndex = 0;
    std::u16string manufacturer;
    std::u16string product;
    std::u16string serial;
};

// The text of a USB string descriptor (length, type 3, UTF-16LE). EPROTO when
// it is not one.
StringResult DecodeStringDescriptor(std::span<const std::uint8_t> descriptor);

// A string the device refused to read for lack of access (EACCES), taken
// from the cache when the index is one of the cached ones; otherwise the
// device's answer as it is.
StringResult FallBackToCachedString(StringResult fromDevice, std::uint8_t index, const CachedUsbStrings& cached);

// String descriptors of the USB device at bus/address.
class UsbStringReader {
public:
    UsbStringReader(std::shared_ptr<UsbContext> context, int busNumber, int address, CachedUsbStrings cached);

    // ENOTSUP when the device is not on USB; ENODEV when it is gone.
    StringResult Read(std::uint8_t index) const;
    const CachedUsbStrings& Cached() const { return cached_; }

private:
    StringResult ReadThroughLibusb(std::uint8_t index) const;

    std::shared_ptr<UsbContext> context_;
    int busNumber_;
    int address_;
    CachedUsbStrings cached_;
};

}  // namespace platform
