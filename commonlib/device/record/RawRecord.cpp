/*
 * Writes a gzip file made of a header and then records. The header holds two 0xFF bytes, the
 * firmware, build and USB version as little-endian 16-bit values, and the property's raw bytes.
 * Each record has a 12-byte head of time, kind and length followed by its payload. Every public
 * method takes lock_, while Reserve and Put assume the lock is held. written_ counts uncompressed
 * bytes, header included, for the current file only. A record that would take written_ past
 * kRawRecordLimit is dropped whole rather than cut short.
 */
#include "commonlib/device/record/RawRecord.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/files/FolderStream.h"

namespace KX_MT_Service {

namespace {

// Both helpers write the low byte first.
void Le16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Closes the file if one is still open.
RawRecord::~RawRecord() { Stop(); }

bool RawRecord::IsOpen() const {
    std::lock_guard<std::mutex> guard(lock_);
    return file_ != nullptr;
}

bool RawRecord::Start(const platform::ConfinedFolder& folder, const std::string& name, std::uint16_t firmware,
                      std::uint16_t build, std::uint16_t usbVersion, const HardwareProperty& property) {
    std::lock_guard<std::mutex> guard(lock_);
    // Closes an earlier file and resets the byte count, so the limit applies to each file
    // separately.
    if (file_) gzclose(file_);
    written_ = 0;
    file_ = platform::OpenGzipForWriting(folder, name);
    // On failure file_ stays null, so IsOpen is false and every later write is ignored.
    if (!file_) return false;
    // Only the first two bytes get 0xFF; the rest start at zero.
    std::uint8_t header[8 + sizeof(HardwareProperty)] = {0xFF, 0xFF};
    Le16(header + 2, firmware);
    Le16(header + 4, build);
    Le16(header + 6, usbVersion);
    // The property is copied as it lies in memory.
    std::memcpy(header + 8, &property, sizeof(property));
    Put(header, sizeof(header));
    // A sync flush pushes the compressed header out to the file before any record is written.
    gzflush(file_, Z_SYNC_FLUSH);
    return true;
}

bool RawRecord::Reserve(std::uint64_t bytes) {
    // Also returns false when no file is open, which is what makes Write a no-op before Start or
    // after Stop.
    if (!file_ || written_ + bytes > kRawRecordLimit) return false;
    return true;
}

void RawRecord::Put(const void* data, std::size_t length) {
    if (length == 0) return;
    gzwrite(file_, data, static_cast<unsigned>(length));
    written_ += length;
}

void RawRecord::Write(std::uint32_t time, std::uint32_t kind, const std::uint8_t* data, std::uint32_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    // The 12 head bytes count towards the limit along with the payload.
    if (!Reserve(12ull + length)) return;
    std::uint8_t head[12];
    Le32(head, time);
    Le32(head + 4, kind);
    Le32(head + 8, length);
    Put(head, sizeof(head));
    Put(data, length);
}

void RawRecord::WriteAxisRecords(std::uint32_t time, const AxisRecord* records, std::uint32_t count) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!file_) return;
    // The whole record's size is worked out first, with the same clamps the writing loop uses, so
    // the axis records are written all together or not at all.
    std::uint64_t bytes = 12;
    for (std::uint32_t i = 0; i < count; ++i) {
        const AxisRecord& r = records[i];
        // Negative edge counts count as 0 and large ones are capped at kMaxEdgeItems.
        const std::size_t first = std::min<std::size_t>(std::max<int>(r.firstEdgeCount, 0), kMaxEdgeItems);
        const std::size_t second = std::min<std::size_t>(std::max<int>(r.secondEdgeCount, 0), kMaxEdgeItems);
        // Each axis record takes 12 field bytes, 4 bytes per interval, and 2 bytes plus 8 per item
        // for each of its two edge lists.
        bytes += 12 + 4ull * std::min<std::size_t>(r.count, kMaxIntervalsPerRecord) + 2 + 8 * first + 2 + 8 * second;
    }
    if (!Reserve(bytes)) return;
    std::uint8_t head[12];
    Le32(head, time);
    Le32(head + 4, kRawRecordBulk);
    // Here the length field holds the number of axis records, not a byte count.
    Le32(head + 8, count);
    Put(head, sizeof(head));
    for (std::uint32_t i = 0; i < count; ++i) {
        const AxisRecord& r = records[i];
        const std::uint16_t intervals = static_cast<std::uint16_t>(std::min<std::size_t>(r.count, kMaxIntervalsPerRecord));
        // Byte 0 is the axis, bytes 1 to 3 are zero, bytes 4 to 7 the kind, bytes 8 and 9 the
        // offset as 16 bits, and bytes 10 and 11 the interval count.
        std::uint8_t fields[12] = {r.axis, 0, 0, 0};
        Le32(fields + 4, static_cast<std::uint32_t>(r.kind));
        Le16(fields + 8, static_cast<std::uint16_t>(r.offset));
        Le16(fields + 10, intervals);
        Put(fields, sizeof(fields));
        Put(r.intervals, 4u * intervals);
        for (const auto& [items, count16] : {std::pair{r.firstEdges, r.firstEdgeCount}, std::pair{r.secondEdges, r.secondEdgeCount}}) {
            // Each edge list is a 16-bit count followed by 8 bytes per item.
            const std::int16_t n = static_cast<std::int16_t>(std::clamp<int>(count16, 0, kMaxEdgeItems));
            Put(&n, 2);
            Put(items, 8u * static_cast<std::size_t>(n));
        }
    }
}

void RawRecord::Stop() {
    std::lock_guard<std::mutex> guard(lock_);
    // Calling Stop on a closed record does nothing, so the destructor may follow an explicit Stop.
    if (file_) gzclose(file_);
    file_ = nullptr;
}

}  // namespace KX_MT_Service
