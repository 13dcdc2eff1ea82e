#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bulk/BulkLink.h"

namespace platform {

// The device side of a bulk interface held in memory: its owner (a test or a
// simulator) pushes the blocks the host reads, and sees what the host writes
// and how often it resets the link.
class MemoryBulkDevice {
public:
    virtual ~MemoryBulkDevice() = default;

    void Push(std::vector<std::uint8_t> block);
    std::size_t Pending() const;
    std::vector<std::vector<std::uint8_t>> Writes() const;
    int Resets() const;
    // Drops the host's links: reads return Gone from then on.
    void Unplug();

    // Host side, through the links MemoryBulkSystem opens.
    IoResult Read(std::span<std::uint8_t> buffer, int timeoutMs);
    void CancelRead();
    IoResult Write(std::span<const std::uint8_t> data);
    bool Reset();

protected:
    // Called outside the device's lock.
    virtual void OnWrite(const std::vector<std::uint8_t>&) {}
    virtual void OnReset() {}

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::vector<std::uint8_t>> blocks_;
    std::vector<std::vector<std::uint8_t>> writes_;
    int resets_ = 0;
    int cancels_ = 0;
    bool unplugged_ = false;
};

// Bulk interfaces in memory, by path (compared without regard to case, the
// driver suffix ignored).
class MemoryBulkSystem : public BulkSystem {
public:
    void AddBulkDevice(const std::u16string& path, std::shared_ptr<MemoryBulkDevice> device);
    void RemoveBulkDevice(const std::u16string& path);
    // Opens of `path` fail with `error` until cleared with 0.
    void SetBulkOpenError(const std::u16string& path, int error);
    int BulkOpens() const;

    std::unique_ptr<BulkLink> OpenBulk(const std::u16string& path, int& error) override;

private:
    mutable std::mutex lock_;
    std::map<std::u16string, std::shared_ptr<MemoryBulkDevice>> devices_;
    std::map<std::u16string, int> errors_;
    int opens_ = 0;
};

}  // namespace platform
