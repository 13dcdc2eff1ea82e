#pragma once

#include <cstdint>

namespace platform {
class RegistryStore;
}

namespace KX_MT_Service {

// The bulk channel's values under LocalMachine "software\korvex".
struct BulkSettings {
    std::uint32_t maxBufferLength = 65536;
    std::uint32_t maxBufferQueueLength = 6;
    std::uint32_t caliCountFrames = 50;
    std::uint32_t logRawDataFlag = 0;
    std::uint32_t lightThreshold = 8;
};

// The smallest buffer that holds a block of a frame without light data.
constexpr std::uint32_t kMinBulkBufferLength = 2048;
// Bounds that keep the block buffers (queue, ring of last blocks) allocatable.
constexpr std::uint32_t kMaxBulkBufferLength = 4u << 20;
constexpr std::uint32_t kMaxBulkQueueLength = 256;

// Missing values take their defaults; values the channel cannot work with (a
// queue shorter than 3 slots, buffers too small for a block or too large to
// allocate) take their defaults with a log line.
BulkSettings ReadBulkSettings(const platform::RegistryStore& registry);

}  // namespace KX_MT_Service
