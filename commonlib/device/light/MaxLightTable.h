#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "commonlib/device/light/LightLayout.h"

namespace KX_MT_Service {

// Each beam's light level when nothing blocks it, one entry per sample of a
// light frame (16-bit entries for wide samples). Written by the report and proc
// threads while the data thread reads it, so every byte is an atomic: a reader
// may see a table in the middle of an update, never a torn byte.
class MaxLightTable {
public:
    static constexpr std::uint8_t kInitialEntry = 254;

    MaxLightTable();

    std::uint16_t Entry(std::size_t index, int width) const;
    void SetEntry(std::size_t index, int width, std::uint16_t value);
    std::uint8_t Byte(std::size_t offset) const { return bytes_[offset].load(std::memory_order_relaxed); }
    // Copies bytes into [offset, offset + length); bytes past the table are dropped.
    void WriteBytes(std::size_t offset, const std::uint8_t* data, std::size_t length);
    void FillBytes(std::uint8_t value, std::size_t length = kMaxLightTableBytes);
    void FillEntries(std::size_t count, std::uint16_t value);

private:
    std::unique_ptr<std::atomic<std::uint8_t>[]> bytes_;
};

}  // namespace KX_MT_Service
