/*
 * Drives one HID interface through its hidraw node. Open makes the node's descriptor non-blocking,
 * pairs it with an eventfd that CancelRead increments, and reads the top-level caps from the
 * report descriptor once. A device whose descriptor cannot be read or parsed still opens, just
 * with no caps. Input reads wait in poll() on both descriptors, output writes retry after poll()
 * on EAGAIN, and feature reports go through the hidraw ioctls. Every method but Close first checks
 * the atomic closed flag, so after Close each call fails with EBADF, returns no value or does
 * nothing, and never touches the released descriptors.
 */
#include "platform/hid/HidrawDevice.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

#include "platform/hid/ReportDescriptor.h"

namespace platform {
namespace {

// Longer reports than this are no HID device's; it bounds the ioctl size.
constexpr std::size_t kMaxReportBytes = 4096;

// ENODEV and ESHUTDOWN both report a device that has left, so callers see IoStatus::Gone for
// either.
bool MeansGone(int error) { return error == ENODEV || error == ESHUTDOWN; }

// Maps an errno to a status, keeping the errno in every case: ENODEV gives Gone, ETIMEDOUT gives
// TimedOut, and EPIPE gives Failed.
IoResult Failure(int error) {
    if (MeansGone(error)) return {IoStatus::Gone, 0, error};
    if (error == ETIMEDOUT) return {IoStatus::TimedOut, 0, error};
    return {IoStatus::Failed, 0, error};
}

// The result of any report I/O attempted after Close.
const IoResult kClosed{IoStatus::Failed, 0, EBADF};

std::optional<HidCaps> ReadCaps(int fd) {
    int size = 0;
    // The size is checked against HID_MAX_DESCRIPTOR_SIZE because that is the capacity of
    // hidraw_report_descriptor::value, which the next ioctl fills.
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE) {
        return std::nullopt;
    }
    hidraw_report_descriptor descriptor{};
    descriptor.size = static_cast<__u32>(size);
    if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return std::nullopt;
    // Only the parsed top-level caps are kept; the descriptor bytes are dropped when this returns.
    auto summary = ParseReportDescriptor(std::span<const std::uint8_t>(descriptor.value, descriptor.size));
    if (!summary) return std::nullopt;
    return summary->caps;
}

// Milliseconds left until `deadline`; -1 without a deadline.
int Remaining(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!deadline) return -1;
    // Recomputed before every poll, so retries after EINTR wait only for the time that is left: a
    // 5 ms deadline reached after 7 ms gives 0, and poll() returns at once.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::optional<std::chrono::steady_clock::time_point> DeadlineAfter(int timeoutMs) {
    // A negative timeout means waiting without limit; 0 gives a deadline of now, so the first poll
    // only checks what is already ready.
    if (timeoutMs < 0) return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

std::unique_ptr<HidDevice> HidrawDevice::Open(const std::string& devnode, HidAttributes attributes,
                                              UsbStringReader strings, int& error) {
    // O_NONBLOCK makes a read that finds no data after poll() return EAGAIN, instead of blocking
    // where CancelRead's eventfd could not wake it.
    UniqueFd device(::open(devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!device.Valid()) {
        error = errno;
        return nullptr;
    }
    // The eventfd starts at 0; CancelRead adds to it and ReadInputReport drains it.
    UniqueFd stop(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!stop.Valid()) {
        error = errno;
        return nullptr;
    }
    // Success is reported even when ReadCaps fails below; GetCaps then returns no value.
    error = 0;
    std::optional<HidCaps> caps = ReadCaps(device.Get());
    return std::make_unique<HidrawDevice>(std::move(device), std::move(stop), attributes, caps, std::move(strings));
}

HidrawDevice::HidrawDevice(UniqueFd device, UniqueFd stop, HidAttributes attributes, std::optional<HidCaps> caps,
                           UsbStringReader strings)
    : device_(std::move(device)),
      stop_(std::move(stop)),
      attributes_(attributes),
      caps_(caps),
      strings_(std::move(strings)) {}

IoResult HidrawDevice::ReadInputReport(std::span<std::uint8_t> buffer, int timeoutMs) {
    if (!IsOpen()) return kClosed;
    const auto deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        // The stop eventfd comes first and is tested first, so a pending cancel ends the read even
        // when a report is already waiting.
        pollfd fds[2] = {{stop_.Get(), POLLIN, 0}, {device_.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, Remaining(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Failure(errno);
        }
        // poll() returned with nothing ready, so the deadline has passed.
        if (ready == 0) return {IoStatus::TimedOut, 0, ETIMEDOUT};
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            // Reading the counter clears it: one cancel ends one read.
            if (::read(stop_.Get(), &count, sizeof count) < 0 && errno != EAGAIN) return Failure(errno);
            return {IoStatus::Stopped, 0, ECANCELED};
        }
        if (fds[1].revents & POLLIN) {
            // Each read() of a hidraw node returns at most one report.
            const ssize_t n = ::read(device_.Get(), buffer.data(), buffer.size());
            if (n >= 0) return {IoStatus::Ok, static_cast<std::size_t>(n), 0};
            // EAGAIN after POLLIN is treated as a spurious wakeup, and the loop polls again with
            // the time that is left.
            if (errno == EAGAIN || errno == EINTR) continue;
            // hidraw answers EIO once its device is gone.
            if (errno == EIO) return {IoStatus::Gone, 0, ENODEV};
            return Failure(errno);
        }
        // A hang-up or error without readable data means the node is gone; any other wakeup loops
        // back to poll().
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) return {IoStatus::Gone, 0, ENODEV};
    }
}

void HidrawDevice::CancelRead() {
    if (!IsOpen()) return;
    // Adds one to the eventfd counter. A failed write is ignored, and after Close this does
    // nothing.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_.Get(), &one, sizeof one);
}

IoResult HidrawDevice::WriteOutputReport(std::span<const std::uint8_t> report, int timeoutMs) {
    if (!IsOpen()) return kClosed;
    if (report.empty()) return {IoStatus::Failed, 0, EINVAL};
    const auto deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        // The write is tried first, and poll() is used only when the node answers EAGAIN.
        const ssize_t n = ::write(device_.Get(), report.data(), report.size());
        if (n >= 0) return {IoStatus::Ok, static_cast<std::size_t>(n), 0};
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return Failure(errno);
        pollfd fd{device_.Get(), POLLOUT, 0};
        const int ready = ::poll(&fd, 1, Remaining(deadline));
        // The deadline counts from entry, so after several EAGAIN rounds the total wait still ends
        // at `timeoutMs`.
        if (ready == 0) return {IoStatus::TimedOut, 0, ETIMEDOUT};
        // EINTR from poll() falls through, and the loop retries the write.
        if (ready < 0 && errno != EINTR) return Failure(errno);
        if (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) return {IoStatus::Gone, 0, ENODEV};
    }
}

IoResult HidrawDevice::SetFeature(std::span<const std::uint8_t> report) {
    if (!IsOpen()) return kClosed;
    // HIDIOCSFEATURE encodes the length in the request number, so the length is bounded by
    // kMaxReportBytes; the first byte is the report id.
    if (report.empty() || report.size() > kMaxReportBytes) return {IoStatus::Failed, 0, EINVAL};
    // The ioctl takes a writable buffer, so the const report is copied.
    std::vector<std::uint8_t> copy(report.begin(), report.end());
    const int n = ::ioctl(device_.Get(), HIDIOCSFEATURE(copy.size()), copy.data());
    if (n < 0) return Failure(errno);
    return {IoStatus::Ok, static_cast<std::size_t>(n), 0};
}

IoResult HidrawDevice::GetFeature(std::uint8_t reportId, std::span<std::uint8_t> buffer) {
    if (!IsOpen()) return kClosed;
    if (buffer.empty() || buffer.size() > kMaxReportBytes) return {IoStatus::Failed, 0, EINVAL};
    // The kernel takes the report id from the first byte and writes the report, id included, over
    // the buffer.
    buffer[0] = reportId;
    const int n = ::ioctl(device_.Get(), HIDIOCGFEATURE(buffer.size()), buffer.data());
    if (n < 0) return Failure(errno);
    // The returned count is clamped to the buffer size, so callers never index past it.
    return {IoStatus::Ok, std::min(static_cast<std::size_t>(n), buffer.size()), 0};
}

StringResult HidrawDevice::GetIndexedString(std::uint8_t index) {
    if (!IsOpen()) return {EBADF, {}};
    return strings_.Read(index);
}

StringResult HidrawDevice::GetSerialNumber() {
    if (!IsOpen()) return {EBADF, {}};
    // A string index of 0 means the device descriptor names no such string. That is reported as
    // EPIPE without asking the device.
    if (strings_.Cached().serialIndex == 0) return {EPIPE, {}};
    return strings_.Read(strings_.Cached().serialIndex);
}

StringResult HidrawDevice::GetManufacturer() {
    if (!IsOpen()) return {EBADF, {}};
    if (strings_.Cached().manufacturerIndex == 0) return {EPIPE, {}};
    return strings_.Read(strings_.Cached().manufacturerIndex);
}

StringResult HidrawDevice::GetProduct() {
    if (!IsOpen()) return {EBADF, {}};
    if (strings_.Cached().productIndex == 0) return {EPIPE, {}};
    return strings_.Read(strings_.Cached().productIndex);
}

std::optional<HidAttributes> HidrawDevice::GetAttributes() {
    if (!IsOpen()) return std::nullopt;
    return attributes_;
}

std::optional<HidCaps> HidrawDevice::GetCaps() {
    if (!IsOpen()) return std::nullopt;
    return caps_;
}

void HidrawDevice::Close() {
    // exchange makes Close run once: a second call returns without resetting the descriptors
    // again.
    if (closed_.exchange(true)) return;
    device_.Reset();
    stop_.Reset();
}

}  // namespace platform
