#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "commonlib/device/FrameRecords.h"
#include "platform/files/ConfinedFolder.h"

namespace KX_MT_Service {

// Kinds of raw records.
constexpr std::uint32_t kRawRecordBulk = 1;
constexpr std::uint32_t kRawRecordReport = 2;
// Uncompressed bytes after which a raw record stops growing.
constexpr std::uint64_t kRawRecordLimit = 104857600;

// A gzip file of everything a frame sent: a header with the frame's versions
// and property, then (time, kind, length, payload) records. Thread-safe.
class RawRecord {
public:
    RawRecord() = default;
    ~RawRecord();
    RawRecord(const RawRecord&) = delete;
    RawRecord& operator=(const RawRecord&) = delete;

    // Closes an open record first, then starts the file `name` in `folder`
    // afresh (made 0600 in a private folder); false when it cannot be opened.
    bool Start(const platform::ConfinedFolder& folder, const std::string& name, std::uint16_t firmware,
               std::uint16_t build, std::uint16_t usbVersion, const HardwareProperty& property);
    void Write(std::uint32_t time, std::uint32_t kind, const std::uint8_t* data, std::uint32_t length);
    // Axis records field by field; the length field counts the records.
    void WriteAxisRecords(std::uint32_t time, const AxisRecord* records, std::uint32_t count);
    void Stop();
    bool IsOpen() const;

private:
    // False once the limit would be passed.
    bool Reserve(std::uint64_t bytes);
    void Put(const void* data, std::size_t length);

    mutable std::mutex lock_;
    gzFile file_ = nullptr;
    std::uint64_t written_ = 0;
};

}  // namespace KX_MT_Service
