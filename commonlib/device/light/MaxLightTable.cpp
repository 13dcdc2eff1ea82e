/*
 * Keeps the max-light table as kMaxLightTableBytes atomic bytes, each read and written with
 * relaxed ordering. A 16-bit entry `index` takes the two bytes at offset 2 * index, low byte
 * first; any width other than 2 is one byte per entry. Every access checks its bounds first: reads
 * past the end give 0 and writes past the end are dropped.
 */
#include "commonlib/device/light/MaxLightTable.h"

#include <algorithm>

namespace KX_MT_Service {

// Every byte starts at kInitialEntry, so a 16-bit entry reads 254 | 254 << 8 = 65278 until it is
// set.
MaxLightTable::MaxLightTable() : bytes_(std::make_unique<std::atomic<std::uint8_t>[]>(kMaxLightTableBytes)) {
    FillBytes(kInitialEntry);
}

std::uint16_t MaxLightTable::Entry(std::size_t index, int width) const {
    if (width == 2) {
        const std::size_t offset = 2 * index;
        // Checks the high byte's offset, so an entry whose second byte would fall past the table
        // reads as 0.
        if (offset + 1 >= kMaxLightTableBytes) return 0;
        return static_cast<std::uint16_t>(Byte(offset) | (Byte(offset + 1) << 8));
    }
    return index < kMaxLightTableBytes ? Byte(index) : 0;
}

void MaxLightTable::SetEntry(std::size_t index, int width, std::uint16_t value) {
    if (width == 2) {
        const std::size_t offset = 2 * index;
        if (offset + 1 >= kMaxLightTableBytes) return;
        // The two bytes are stored one after the other, so a concurrent reader may see the new low
        // byte with the old high byte.
        bytes_[offset].store(static_cast<std::uint8_t>(value), std::memory_order_relaxed);
        bytes_[offset + 1].store(static_cast<std::uint8_t>(value >> 8), std::memory_order_relaxed);
    } else if (index < kMaxLightTableBytes) {
        bytes_[index].store(static_cast<std::uint8_t>(value), std::memory_order_relaxed);
    }
}

void MaxLightTable::WriteBytes(std::size_t offset, const std::uint8_t* data, std::size_t length) {
    if (offset >= kMaxLightTableBytes) return;
    length = std::min(length, kMaxLightTableBytes - offset);
    for (std::size_t i = 0; i < length; ++i) bytes_[offset + i].store(data[i], std::memory_order_relaxed);
}

void MaxLightTable::FillBytes(std::uint8_t value, std::size_t length) {
    length = std::min(length, kMaxLightTableBytes);
    for (std::size_t i = 0; i < length; ++i) bytes_[i].store(value, std::memory_order_relaxed);
}

void MaxLightTable::FillEntries(std::size_t count, std::uint16_t value) {
    // Caps the count at the number of whole 16-bit entries in the table.
    count = std::min(count, kMaxLightTableBytes / 2);
    for (std::size_t i = 0; i < count; ++i) SetEntry(i, 2, value);
}

}  // namespace KX_MT_Service
