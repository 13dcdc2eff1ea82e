/*
 * Checks ReadBulkSettings against an in-memory registry: defaults with no values, stored DWORDs
 * read, a non-DWORD value ignored, and out-of-range sizes replaced by defaults with a log line
 * naming the value.
 */
#include "commonlib/device/light/BulkSettings.h"

#include <gtest/gtest.h>

#include "testing/LogCapture.h"
#include "platform/registry/MemoryRegistryStore.h"

namespace KX_MT_Service {
namespace {

constexpr auto kHklm = platform::RegistryHive::LocalMachine;

TEST(BulkSettings, DefaultsWithoutValues) {
    platform::MemoryRegistryStore registry;
    const BulkSettings s = ReadBulkSettings(registry);
    EXPECT_EQ(s.maxBufferLength, 65536u);
    EXPECT_EQ(s.maxBufferQueueLength, 6u);
    EXPECT_EQ(s.caliCountFrames, 50u);
    EXPECT_EQ(s.logRawDataFlag, 0u);
    EXPECT_EQ(s.lightThreshold, 8u);
}

TEST(BulkSettings, ReadsStoredValuesAndIgnoresOtherTypes) {
    platform::MemoryRegistryStore registry;
    // The key is written in different case from the reader's key, and the test still expects 8192
    // to be read.
    registry.SetDword(kHklm, "Software\\Korvex", "max_buffer_length", 8192);
    registry.SetDword(kHklm, "software\\korvex", "max_buffer_queue_length", 12);
    registry.SetDword(kHklm, "software\\korvex", "cali_count_frames", 7);
    registry.SetDword(kHklm, "software\\korvex", "log_raw_data_flag", 1);
    // A string value under a DWORD name is not read as a number, so the threshold keeps its
    // default of 8 in the expectation below.
    registry.SetString(kHklm, "software\\korvex", "light_error_thredhold", "20");
    const BulkSettings s = ReadBulkSettings(registry);
    EXPECT_EQ(s.maxBufferLength, 8192u);
    EXPECT_EQ(s.maxBufferQueueLength, 12u);
    EXPECT_EQ(s.caliCountFrames, 7u);
    EXPECT_EQ(s.logRawDataFlag, 1u);
    EXPECT_EQ(s.lightThreshold, 8u);
}

TEST(BulkSettings, UnworkableSizesFallBackWithALogLine) {
    struct Case {
        const char* name;
        std::uint32_t value;
    };
    // Each case covers one side of a bound: 0 and 2 lie below the queue minimum of 3 and 100000
    // lies above 256, while 0 and 100 lie below 2048 and 0xFFFFFFFF lies above 4 MiB.
    for (const Case& c : {Case{"max_buffer_queue_length", 0}, Case{"max_buffer_queue_length", 2},
                          Case{"max_buffer_queue_length", 100000}, Case{"max_buffer_length", 0},
                          Case{"max_buffer_length", 100}, Case{"max_buffer_length", 0xFFFFFFFF}}) {
        // A fresh capture and a fresh registry per case keep one case's log line and stored value
        // from leaking into the next case.
        testing_support::LogCapture log;
        platform::MemoryRegistryStore registry;
        registry.SetDword(kHklm, "software\\korvex", c.name, c.value);
        const BulkSettings s = ReadBulkSettings(registry);
        EXPECT_EQ(s.maxBufferLength, 65536u) << c.name << " " << c.value;
        EXPECT_EQ(s.maxBufferQueueLength, 6u) << c.name << " " << c.value;
        // The log text must contain the setting's name, which Bound passes as its `name` argument.
        EXPECT_NE(log.Text().find(c.name), std::string::npos) << c.name;
    }
}

}  // namespace
}  // namespace KX_MT_Service
