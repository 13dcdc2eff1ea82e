/*
 * Builds the bulk channel's settings from the LocalMachine registry key. It starts from the struct
 * defaults and lets each stored DWORD override its field. It then forces the two buffer sizes back
 * to their defaults, with a log line, when they fall outside the range the channel can allocate
 * and work with.
 */
#include "commonlib/device/light/BulkSettings.h"

#include "commonlib/log/ErrorLog.h"
#include "platform/registry/RegistryStore.h"

namespace KX_MT_Service {

namespace {

constexpr char kKey[] = "software\\korvex";

void Read(const platform::RegistryStore& registry, const char* name, std::uint32_t& value) {
    // A missing value, or one GetDword does not return, leaves the field at its current value,
    // which here is its default.
    if (auto stored = registry.GetDword(platform::RegistryHive::LocalMachine, kKey, name)) value = *stored;
}

void Bound(std::uint32_t& value, std::uint32_t low, std::uint32_t high, std::uint32_t fallback, const char* name) {
    // Both bounds are inclusive, so low and high themselves are accepted unchanged.
    if (value >= low && value <= high) return;
    GetErrorLog().Log("%s %u out of range %u..%u, using %u\n", name, value, low, high, fallback);
    value = fallback;
}

}  // namespace

BulkSettings ReadBulkSettings(const platform::RegistryStore& registry) {
    BulkSettings settings;
    // A second default-constructed struct supplies the fallback values, because by now the fields
    // of `settings` may already hold stored values.
    const BulkSettings defaults;
    Read(registry, "max_buffer_length", settings.maxBufferLength);
    Read(registry, "max_buffer_queue_length", settings.maxBufferQueueLength);
    Read(registry, "cali_count_frames", settings.caliCountFrames);
    Read(registry, "log_raw_data_flag", settings.logRawDataFlag);
    Read(registry, "light_error_thredhold", settings.lightThreshold);
    // Only the two buffer sizes are checked; the calibration count, the raw-data flag and the
    // threshold are used as stored.
    Bound(settings.maxBufferLength, kMinBulkBufferLength, kMaxBulkBufferLength, defaults.maxBufferLength,
          "max_buffer_length");
    // The proc thread waits while length - 2 slots are taken: fewer than 3 would never read.
    Bound(settings.maxBufferQueueLength, 3, kMaxBulkQueueLength, defaults.maxBufferQueueLength,
          "max_buffer_queue_length");
    return settings;
}

}  // namespace KX_MT_Service
