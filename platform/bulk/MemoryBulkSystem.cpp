/*
 * Keeps bulk interfaces in memory. MemoryBulkSystem maps normalized paths to shared
 * MemoryBulkDevice objects and hands out MemoryBulkLink objects that forward each host call to the
 * device. A device guards these with one lock: its queue of blocks for the host to read, its
 * record of host writes and resets, its count of pending cancels and its unplugged flag. A
 * condition variable wakes blocked reads whenever any of them changes. Opens can be made to fail
 * per path, and the system counts only successful opens.
 */
#include "platform/bulk/MemoryBulkSystem.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/hid/DevicePath.h"

namespace platform {

namespace {

// Forwards each call to a shared device until Close drops its reference; after that, reads and
// writes fail with EBADF and resets return false.
class MemoryBulkLink final : public BulkLink {
public:
    explicit MemoryBulkLink(std::shared_ptr<MemoryBulkDevice> device) : device_(std::move(device)) {}

    IoResult Read(std::span<std::uint8_t> buffer, int timeoutMs) override {
        auto device = Device();
        return device ? device->Read(buffer, timeoutMs) : IoResult{IoStatus::Failed, 0, EBADF};
    }
    void CancelRead() override {
        if (auto device = Device()) device->CancelRead();
    }
    // The time-out is ignored, since a write to memory never blocks.
    IoResult Write(std::span<const std::uint8_t> data, int) override {
        auto device = Device();
        return device ? device->Write(data) : IoResult{IoStatus::Failed, 0, EBADF};
    }
    bool Reset() override {
        auto device = Device();
        return device && device->Reset();
    }
    // Other links and the system's map keep their own references, so the device lives on for them.
    void Close() override {
        std::lock_guard guard(lock_);
        device_.reset();
    }

private:
    // The pointer is copied under the link's lock and the call is made outside it, so Close never
    // waits behind a Read that is blocked in the device.
    std::shared_ptr<MemoryBulkDevice> Device() {
        std::lock_guard guard(lock_);
        return device_;
    }

    std::mutex lock_;
    std::shared_ptr<MemoryBulkDevice> device_;
};

// Every insertion and lookup goes through this, so a path with the bulk suffix, or written in
// upper case, reaches the same map entry as the plain path.
std::u16string Key(const std::u16string& path) { return LowerAscii(StripBulkSuffix(path)); }

}  // namespace

void MemoryBulkDevice::Push(std::vector<std::uint8_t> block) {
    {
        std::lock_guard guard(lock_);
        blocks_.push_back(std::move(block));
    }
    // Notified after the lock is released, so woken readers do not block on it at once.
    changed_.notify_all();
}

std::size_t MemoryBulkDevice::Pending() const {
    std::lock_guard guard(lock_);
    return blocks_.size();
}

std::vector<std::vector<std::uint8_t>> MemoryBulkDevice::Writes() const {
    std::lock_guard guard(lock_);
    return writes_;
}

int MemoryBulkDevice::Resets() const {
    std::lock_guard guard(lock_);
    return resets_;
}

void MemoryBulkDevice::Unplug() {
    {
        std::lock_guard guard(lock_);
        unplugged_ = true;
    }
    changed_.notify_all();
}

IoResult MemoryBulkDevice::Read(std::span<std::uint8_t> buffer, int timeoutMs) {
    std::unique_lock guard(lock_);
    // A wake-up counts only when a cancel is pending, the device is unplugged or a block is
    // queued; spurious wake-ups go back to waiting.
    const auto ready = [&] { return cancels_ > 0 || unplugged_ || !blocks_.empty(); };
    if (timeoutMs < 0) {
        changed_.wait(guard, ready);
    } else if (!changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready)) {
        return {IoStatus::TimedOut, 0, 0};
    }
    // A cancel takes priority over data and over unplugging, and each cancel ends exactly one
    // read, so a cancel made before a read starts stops that next read at once.
    if (cancels_ > 0) {
        --cancels_;
        return {IoStatus::Stopped, 0, 0};
    }
    // Blocks still queued after unplugging are never read.
    if (unplugged_) return {IoStatus::Gone, 0, ENODEV};
    std::vector<std::uint8_t> block = std::move(blocks_.front());
    blocks_.pop_front();
    // A block longer than the buffer is cut. Pushing {1,2,3,4} and reading into 3 bytes returns
    // length 3, and byte 4 is lost with the block.
    const std::size_t length = std::min(block.size(), buffer.size());
    if (length != 0) std::memcpy(buffer.data(), block.data(), length);
    return {IoStatus::Ok, length, 0};
}

void MemoryBulkDevice::CancelRead() {
    {
        std::lock_guard guard(lock_);
        ++cancels_;
    }
    changed_.notify_all();
}

IoResult MemoryBulkDevice::Write(std::span<const std::uint8_t> data) {
    // Copied before the lock is taken, so the record and the OnWrite argument are independent of
    // the caller's buffer.
    std::vector<std::uint8_t> copy(data.begin(), data.end());
    {
        std::lock_guard guard(lock_);
        if (unplugged_) return {IoStatus::Gone, 0, ENODEV};
        writes_.push_back(copy);
    }
    // Called after the lock is released, so an override may call Push or another locking member
    // without deadlocking on the non-recursive mutex.
    OnWrite(copy);
    return {IoStatus::Ok, data.size(), 0};
}

bool MemoryBulkDevice::Reset() {
    {
        std::lock_guard guard(lock_);
        // An unplugged device refuses resets and does not count them.
        if (unplugged_) return false;
        ++resets_;
    }
    OnReset();
    return true;
}

void MemoryBulkSystem::AddBulkDevice(const std::u16string& path, std::shared_ptr<MemoryBulkDevice> device) {
    std::lock_guard guard(lock_);
    devices_[Key(path)] = std::move(device);
}

void MemoryBulkSystem::RemoveBulkDevice(const std::u16string& path) {
    std::lock_guard guard(lock_);
    devices_.erase(Key(path));
}

void MemoryBulkSystem::SetBulkOpenError(const std::u16string& path, int error) {
    std::lock_guard guard(lock_);
    // Zero clears the injected error instead of storing it.
    if (error == 0) {
        errors_.erase(Key(path));
    } else {
        errors_[Key(path)] = error;
    }
}

int MemoryBulkSystem::BulkOpens() const {
    std::lock_guard guard(lock_);
    return opens_;
}

std::unique_ptr<BulkLink> MemoryBulkSystem::OpenBulk(const std::u16string& path, int& error) {
    std::lock_guard guard(lock_);
    const std::u16string key = Key(path);
    // Injected errors are checked before the device map, so they apply even to paths that have no
    // device.
    if (auto failure = errors_.find(key); failure != errors_.end()) {
        error = failure->second;
        return nullptr;
    }
    auto found = devices_.find(key);
    if (found == devices_.end()) {
        error = ENOENT;
        return nullptr;
    }
    // Only successful opens are counted. The link holds its own reference, so a later
    // RemoveBulkDevice does not cut off links that are already open.
    ++opens_;
    error = 0;
    return std::make_unique<MemoryBulkLink>(found->second);
}

}  // namespace platform
