/*
 * Reads USB string descriptors through libusb. Read rejects non-USB devices. The libusb path then
 * finds the device by bus and address and opens it. It takes the first language of the string-0
 * table, asks for the string in that language, and decodes the UTF-16LE reply. An EACCES answer is
 * replaced by the sysfs cache when the index matches. libusb errors are mapped onto errno values.
 */
#include "platform/hid/UsbStrings.h"

#include <libusb.h>

#include <cerrno>
#include <utility>

namespace platform {
namespace {

constexpr std::uint8_t kStringDescriptorType = 3;
constexpr std::uint16_t kEnglishUs = 0x0409;

int ErrnoOf(int libusbError) {
    switch (libusbError) {
    case LIBUSB_ERROR_ACCESS: return EACCES;
    case LIBUSB_ERROR_NO_DEVICE: return ENODEV;
    case LIBUSB_ERROR_NOT_FOUND: return ENOENT;
    case LIBUSB_ERROR_TIMEOUT: return ETIMEDOUT;
    case LIBUSB_ERROR_PIPE: return EPIPE;
    case LIBUSB_ERROR_BUSY: return EBUSY;
    case LIBUSB_ERROR_NO_MEM: return ENOMEM;
    // Any libusb code not listed becomes EIO.
    default: return EIO;
    }
}

}  // namespace

UsbContext::UsbContext() {
    if (libusb_init(&context_) != 0) context_ = nullptr;
}

UsbContext::~UsbContext() {
    if (context_) libusb_exit(context_);
}

StringResult DecodeStringDescriptor(std::span<const std::uint8_t> d) {
    // d[0] is bLength: it must cover at least the 2-byte header and no more than the bytes
    // actually given.
    if (d.size() < 2 || d[1] != kStringDescriptorType || d[0] < 2 || d[0] > d.size()) {
        return {EPROTO, {}};
    }
    StringResult result;
    // Bytes past bLength are ignored, and a trailing lone byte is dropped: with bLength 5 only
    // bytes 2 and 3 are read.
    for (std::size_t i = 2; i + 1 < d[0]; i += 2) {
        result.text.push_back(static_cast<char16_t>(d[i] | (d[i + 1] << 8)));
    }
    return result;
}

StringResult FallBackToCachedString(StringResult fromDevice, std::uint8_t index, const CachedUsbStrings& cached) {
    // Index 0 names the language table and never a string. Excluding it also stops a default
    // cache, whose indices are all 0, from matching.
    if (fromDevice.error != EACCES || index == 0) return fromDevice;
    // When two indices coincide, serial wins over product and product over manufacturer.
    if (index == cached.serialIndex) return {0, cached.serial};
    if (index == cached.productIndex) return {0, cached.product};
    if (index == cached.manufacturerIndex) return {0, cached.manufacturer};
    return fromDevice;
}

UsbStringReader::UsbStringReader(std::shared_ptr<UsbContext> context, int busNumber, int address,
                                 CachedUsbStrings cached)
    : context_(std::move(context)), busNumber_(busNumber), address_(address), cached_(std::move(cached)) {}

StringResult UsbStringReader::Read(std::uint8_t index) const {
    if (busNumber_ < 0 || address_ < 0) return {ENOTSUP, {}};
    return FallBackToCachedString(ReadThroughLibusb(index), index, cached_);
}

StringResult UsbStringReader::ReadThroughLibusb(std::uint8_t index) const {
    if (!context_ || !context_->Get()) return {EIO, {}};
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_->Get(), &list);
    // A negative count is itself a libusb error code.
    if (count < 0) return {ErrnoOf(static_cast<int>(count)), {}};
    libusb_device_handle* handle = nullptr;
    // Stays ENODEV when no listed device has this bus and address.
    int error = ENODEV;
    for (ssize_t i = 0; i < count; ++i) {
        if (libusb_get_bus_number(list[i]) == busNumber_ && libusb_get_device_address(list[i]) == address_) {
            const int rc = libusb_open(list[i], &handle);
            error = rc == 0 ? 0 : ErrnoOf(rc);
            break;
        }
    }
    // Freed before any reads; the handle was already opened from the list.
    libusb_free_device_list(list, 1);
    if (error != 0) return {error, {}};

    unsigned char buffer[255];
    std::uint16_t language = kEnglishUs;
    // String 0 lists language ids from byte 2 on, so at least 4 bytes are needed to take the
    // first. Otherwise English (US) is asked for.
    const int langs = libusb_get_string_descriptor(handle, 0, 0, buffer, sizeof buffer);
    if (langs >= 4 && buffer[1] == kStringDescriptorType) language = static_cast<std::uint16_t>(buffer[2] | (buffer[3] << 8));
    const int n = libusb_get_string_descriptor(handle, index, language, buffer, sizeof buffer);
    libusb_close(handle);
    if (n < 0) return {ErrnoOf(n), {}};
    // Only the n bytes received are decoded, so a short reply fails the bLength check with EPROTO.
    return DecodeStringDescriptor(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
}

}  // namespace platform
