/*
 * Opens bulk interfaces of real USB devices through libusb. OpenBulk parses the device path into
 * bus, port chain and interface, then finds the device at that address whose vendor and product
 * IDs match. It picks the interface's bulk endpoints, opens and claims the interface, and wraps
 * the handle in a UsbBulkLink. A link's reads loop over short transfers so that CancelRead can end
 * them, and a shared mutex lets reads, writes and resets run together while making Close wait for
 * them before it releases the handle. One process-wide LibusbSystem owns the libusb context.
 */
#include "platform/bulk/UsbBulkSystem.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "platform/hid/DevicePath.h"

namespace platform {

namespace {

// Reads look at the cancel flag between slices of this length.
constexpr int kReadSliceMs = 100;
// Longest port chain kept, both when parsing a name and when asking libusb for a device's ports.
constexpr int kMaxUsbPorts = 7;

// Accepts one to three decimal digits, so the value is at most 999; callers check the upper bound
// they need.
std::optional<unsigned> Number(std::u16string_view text) {
    if (text.empty() || text.size() > 3) return std::nullopt;
    unsigned value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// Maps libusb errors to errno values; any code not listed becomes EIO.
int ErrnoOf(int usbError) {
    switch (usbError) {
        case LIBUSB_ERROR_ACCESS: return EACCES;
        case LIBUSB_ERROR_NO_DEVICE: return ENODEV;
        case LIBUSB_ERROR_NOT_FOUND: return ENOENT;
        case LIBUSB_ERROR_BUSY: return EBUSY;
        case LIBUSB_ERROR_TIMEOUT: return ETIMEDOUT;
        case LIBUSB_ERROR_NO_MEM: return ENOMEM;
        default: return EIO;
    }
}

class UsbBulkLink final : public BulkLink {
public:
    UsbBulkLink(libusb_device_handle* handle, int interfaceNumber, std::uint8_t in, std::uint8_t out)
        : handle_(handle), interface_(interfaceNumber), in_(in), out_(out) {}
    ~UsbBulkLink() override { Close(); }

    IoResult Read(std::span<std::uint8_t> buffer, int timeoutMs) override {
        // Shared, so Close cannot release the handle while this read is inside libusb; Close waits
        // instead.
        std::shared_lock guard(handleLock_);
        if (!handle_) return {IoStatus::Failed, 0, EBADF};
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            // Cancels are seen only between slices, so a cancel can take up to one slice to end
            // the read, and each cancel ends one read.
            if (cancels_.load() > 0) {
                --cancels_;
                return {IoStatus::Stopped, 0, 0};
            }
            int transferred = 0;
            const int rc = libusb_bulk_transfer(handle_, in_, buffer.data(), static_cast<int>(buffer.size()),
                                                &transferred, kReadSliceMs);
            // A slice that timed out after some bytes arrived still counts as a read of those
            // bytes.
            if (rc == 0 || (rc == LIBUSB_ERROR_TIMEOUT && transferred > 0)) {
                return {IoStatus::Ok, static_cast<std::size_t>(transferred), 0};
            }
            if (rc == LIBUSB_ERROR_NO_DEVICE) return {IoStatus::Gone, 0, ENODEV};
            if (rc != LIBUSB_ERROR_TIMEOUT) return {IoStatus::Failed, 0, ErrnoOf(rc)};
            // Time-outs are counted in whole slices. With timeoutMs 250, slices end near 100, 200
            // and 300 ms, and the third returns TimedOut, so a read can run up to one slice past
            // its limit; timeoutMs 0 still tries one slice.
            const auto waited = std::chrono::steady_clock::now() - start;
            if (timeoutMs >= 0 && waited >= std::chrono::milliseconds(timeoutMs)) return {IoStatus::TimedOut, 0, 0};
        }
    }

    // Atomic, so another thread can call it without the handle lock, which a blocked Read holds.
    void CancelRead() override { ++cancels_; }

    IoResult Write(std::span<const std::uint8_t> data, int timeoutMs) override {
        std::shared_lock guard(handleLock_);
        if (!handle_) return {IoStatus::Failed, 0, EBADF};
        int transferred = 0;
        // libusb takes a non-const buffer in both directions; an OUT transfer only reads it. A
        // negative time-out becomes 0, which libusb treats as no limit.
        const int rc = libusb_bulk_transfer(handle_, out_, const_cast<std::uint8_t*>(data.data()),
                                            static_cast<int>(data.size()), &transferred,
                                            timeoutMs < 0 ? 0 : static_cast<unsigned>(timeoutMs));
        if (rc == 0) return {IoStatus::Ok, static_cast<std::size_t>(transferred), 0};
        // Reports the bytes that did go out before the time-out.
        if (rc == LIBUSB_ERROR_TIMEOUT) return {IoStatus::TimedOut, static_cast<std::size_t>(transferred), 0};
        if (rc == LIBUSB_ERROR_NO_DEVICE) return {IoStatus::Gone, 0, ENODEV};
        return {IoStatus::Failed, 0, ErrnoOf(rc)};
    }

    // The frame's driver restarts its transfer on a reset; on a plain USB stack
    // the closest is clearing a halt of the data endpoint.
    bool Reset() override {
        // Only the IN endpoint is cleared.
        std::shared_lock guard(handleLock_);
        return handle_ && libusb_clear_halt(handle_, in_) == 0;
    }

    void Close() override {
        // Exclusive, so this waits for any read, write or reset in flight. A read with no time-out
        // must be cancelled first, or Close blocks until that read ends.
        std::unique_lock guard(handleLock_);
        // Later calls, including the destructor's, do nothing once the handle is gone.
        if (!handle_) return;
        libusb_release_interface(handle_, interface_);
        libusb_close(handle_);
        handle_ = nullptr;
    }

private:
    std::shared_mutex handleLock_;
    libusb_device_handle* handle_;
    const int interface_;
    const std::uint8_t in_;
    const std::uint8_t out_;
    std::atomic<int> cancels_{0};
};

// The bus must match, and the port chain must match both in length and at each hop.
bool MatchesAddress(libusb_device* device, const UsbInterfaceAddress& address) {
    if (libusb_get_bus_number(device) != address.bus) return false;
    std::uint8_t ports[kMaxUsbPorts];
    // For a chain longer than the array, libusb returns an error, which the count check rejects.
    const int count = libusb_get_port_numbers(device, ports, kMaxUsbPorts);
    return count >= 0 && static_cast<std::size_t>(count) == address.ports.size() &&
           std::equal(address.ports.begin(), address.ports.end(), ports);
}

// The first bulk IN and OUT endpoints of the interface; false when it has no IN.
bool FindEndpoints(libusb_device* device, int interfaceNumber, std::uint8_t& in, std::uint8_t& out) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0) return false;
    bool found = false;
    // The outer loops stop after an alternate setting containing a bulk IN has been scanned;
    // within that setting the endpoint loop runs to its end.
    for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
        const libusb_interface& iface = config->interface[i];
        for (int a = 0; a < iface.num_altsetting && !found; ++a) {
            const libusb_interface_descriptor& alt = iface.altsetting[a];
            if (alt.bInterfaceNumber != interfaceNumber) continue;
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                // The low two attribute bits give the transfer type.
                if ((ep.bmAttributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK) continue;
                if (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
                    // in keeps the first bulk IN. out takes each bulk OUT seen and keeps the
                    // caller's value when there is none.
                    if (!found) in = ep.bEndpointAddress;
                    found = true;
                } else {
                    out = ep.bEndpointAddress;
                }
            }
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

class LibusbSystem final : public BulkSystem {
public:
    LibusbSystem() {
        // A failed init leaves context_ null, and every OpenBulk then fails with ENODEV.
        if (libusb_init(&context_) != 0) context_ = nullptr;
    }
    ~LibusbSystem() override {
        if (context_) libusb_exit(context_);
    }

    std::unique_ptr<BulkLink> OpenBulk(const std::u16string& path, int& error) override {
        // Stays ENODEV unless a later step sets another error, so every failure leaves a non-zero
        // error.
        error = ENODEV;
        if (!context_) return nullptr;
        const auto parts = ParseDevicePath(StripBulkSuffix(path));
        if (!parts || parts->bus != u"usb") return nullptr;
        const auto address = ParseUsbInterfaceName(parts->instance);
        // The interface in the instance name must agree with the interface the path states.
        if (!address || address->interfaceNumber != parts->interfaceNumber) return nullptr;
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context_, &list);
        if (count < 0) return nullptr;
        std::unique_ptr<BulkLink> link;
        // Only the first device at the address is tried; if opening it fails, the search ends.
        for (ssize_t i = 0; i < count && !link; ++i) {
            if (!MatchesAddress(list[i], *address)) continue;
            link = OpenInterface(list[i], *parts, address->interfaceNumber, error);
            if (!link) break;
        }
        // Frees the list and drops its references; an open handle keeps its own device referenced.
        libusb_free_device_list(list, 1);
        if (link) error = 0;
        return link;
    }

private:
    std::unique_ptr<BulkLink> OpenInterface(libusb_device* device, const DevicePathParts& parts, int number,
                                            int& error) {
        libusb_device_descriptor descriptor{};
        // A device at the right address but with other IDs is rejected, leaving error at ENODEV.
        if (libusb_get_device_descriptor(device, &descriptor) != 0 || descriptor.idVendor != parts.vendorId ||
            descriptor.idProduct != parts.productId) {
            return nullptr;
        }
        std::uint8_t in = 0;
        std::uint8_t out = 0;
        if (!FindEndpoints(device, number, in, out)) return nullptr;
        libusb_device_handle* handle = nullptr;
        int rc = libusb_open(device, &handle);
        if (rc != 0) {
            error = ErrnoOf(rc);
            return nullptr;
        }
        // Lets the claim take the interface from a kernel driver and give it back on release.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        rc = libusb_claim_interface(handle, number);
        if (rc != 0) {
            error = ErrnoOf(rc);
            // Closed here because no link takes ownership of the handle.
            libusb_close(handle);
            return nullptr;
        }
        return std::make_unique<UsbBulkLink>(handle, number, in, out);
    }

    libusb_context* context_ = nullptr;
};

}  // namespace

// The dash must come before the colon. The bus is the digits before the dash, the ports are the
// dot-separated list up to the colon, and after the colon a dot splits configuration from
// interface. For "3-1.4.2:1.1" this gives bus 3, ports 1, 4, 2, configuration 1 and interface 1.
std::optional<UsbInterfaceAddress> ParseUsbInterfaceName(std::u16string_view name) {
    const std::size_t colon = name.find(u':');
    const std::size_t dash = name.find(u'-');
    if (colon == std::u16string_view::npos || dash == std::u16string_view::npos || dash > colon) return std::nullopt;
    UsbInterfaceAddress address;
    const auto bus = Number(name.substr(0, dash));
    if (!bus || *bus > 255) return std::nullopt;
    address.bus = static_cast<std::uint8_t>(*bus);
    std::u16string_view ports = name.substr(dash + 1, colon - dash - 1);
    for (;;) {
        const std::size_t dot = ports.find(u'.');
        const auto port = Number(ports.substr(0, dot));
        // An empty piece, as in "1-2..3", fails Number, and an eighth port fails the size check.
        if (!port || *port > 255 || address.ports.size() == kMaxUsbPorts) return std::nullopt;
        address.ports.push_back(static_cast<std::uint8_t>(*port));
        if (dot == std::u16string_view::npos) break;
        ports = ports.substr(dot + 1);
    }
    const std::u16string_view tail = name.substr(colon + 1);
    const std::size_t dot = tail.find(u'.');
    if (dot == std::u16string_view::npos) return std::nullopt;
    const auto configuration = Number(tail.substr(0, dot));
    const auto interfaceNumber = Number(tail.substr(dot + 1));
    // Configuration is bounded only by Number's three digits.
    if (!configuration || !interfaceNumber || *interfaceNumber > 255) return std::nullopt;
    address.configuration = static_cast<int>(*configuration);
    address.interfaceNumber = static_cast<int>(*interfaceNumber);
    return address;
}

// Built on the first call and shared by all callers; C++ initializes a local static only once,
// even when threads race.
BulkSystem& UsbBulkSystem() {
    static LibusbSystem system;
    return system;
}

}  // namespace platform
