/*
 * Checks ParseReportDescriptor against hand-built descriptors. The cases cover the usage and usage
 * page of the first top-level collection, and the longest report of each kind with its id byte
 * counted. They also cover bits rounded up to bytes, extended usages, push and pop of globals, and
 * skipped long items. The rejection cases are truncated, unbalanced or oversized input. Each case
 * parses a byte vector and compares fields of the returned summary, or expects none.
 */
#include "platform/hid/ReportDescriptor.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A vendor collection with report 3 (63 input bytes), report 6 (63 input
// bytes), report 0x11 (63 output bytes) and feature report 0x10 (7 bytes).
const Bytes kFrameDescriptor = {
    0x05, 0x8C,        // usage page 0x8C
    0x09, 0xC1,        // usage 0xC1
    0xA1, 0x01,        // collection (application)
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,  // logical 0..255, report size 8
    0x85, 0x03, 0x95, 0x3F, 0x09, 0x01, 0x81, 0x02,  // id 3, count 63, input
    0x85, 0x06, 0x95, 0x3F, 0x09, 0x02, 0x81, 0x02,  // id 6, count 63, input
    0x85, 0x11, 0x95, 0x3F, 0x09, 0x03, 0x91, 0x02,  // id 0x11, count 63, output
    0x85, 0x10, 0x95, 0x07, 0x09, 0x04, 0xB1, 0x02,  // id 0x10, count 7, feature
    0xC0,              // end collection
};

// Both input reports hold 63 one-byte fields, so the longest input and output come to 63 plus the
// id byte, 64, and the 7-byte feature report to 8.
TEST(ReportDescriptorTest, ReadsTopLevelUsageAndLongestReports) {
    auto summary = ParseReportDescriptor(kFrameDescriptor);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->caps.usagePage, 0x8C);
    EXPECT_EQ(summary->caps.usage, 0xC1);
    EXPECT_EQ(summary->caps.inputReportLength, 64);
    EXPECT_EQ(summary->caps.outputReportLength, 64);
    EXPECT_EQ(summary->caps.featureReportLength, 8);
    EXPECT_EQ(summary->topLevelCollections, 1);
}

// With no report id item, all inputs form one report, yet one byte is still counted for the id.
TEST(ReportDescriptorTest, CountsReportIdByteWithoutReportIdsAndRoundsBitsUp) {
    const Bytes descriptor = {
        0x06, 0x00, 0xFF,  // usage page 0xFF00 (2-byte item)
        0x09, 0x01,        // usage 1
        0xA1, 0x01,
        0x75, 0x01, 0x95, 0x03, 0x81, 0x02,  // 3 bits input
        0x75, 0x08, 0x95, 0x02, 0x81, 0x02,  // 16 bits input, same report
        0xA1, 0x00,                          // nested physical collection
        0x75, 0x10, 0x95, 0x02, 0x91, 0x02,  // 32 bits output
        0xC0,
        0xC0,
    };
    // The output sits inside the nested collection: 2 fields of 16 bits make 4 bytes, plus 1 for
    // the id, 5.
    auto summary = ParseReportDescriptor(descriptor);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->caps.usagePage, 0xFF00);
    EXPECT_EQ(summary->caps.usage, 1);
    EXPECT_EQ(summary->caps.inputReportLength, 1 + 3);  // 19 bits -> 3 bytes
    EXPECT_EQ(summary->caps.outputReportLength, 1 + 4);
    EXPECT_EQ(summary->caps.featureReportLength, 0);
}

// The 4-byte usage item 0x0B carries 04 00 0D 00, little-endian 0x000D0004: the upper half is the
// page 0x0D and the lower half the usage 4.
TEST(ReportDescriptorTest, TakesFirstTopLevelCollectionAndExtendedUsage) {
    const Bytes descriptor = {
        0x05, 0x01, 0x0B, 0x04, 0x00, 0x0D, 0x00,  // usage page 1, extended usage 0x000D:0004
        0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02, 0xC0,
        0x05, 0x8C, 0x09, 0xB7,  // second top-level collection
        0xA1, 0x01, 0x85, 0x02, 0x75, 0x08, 0x95, 0x09, 0x81, 0x02, 0xC0,
    };
    auto summary = ParseReportDescriptor(descriptor);
    ASSERT_TRUE(summary.has_value());
    // The page comes from the extended usage and not from the earlier 0x05 0x01 item.
    EXPECT_EQ(summary->caps.usagePage, 0x0D);
    EXPECT_EQ(summary->caps.usage, 4);
    EXPECT_EQ(summary->topLevelCollections, 2);
    // Report 2 of the second collection (9 bytes plus its id) is longer than report 1's 5 bytes,
    // so lengths span every collection while the usage comes from the first.
    EXPECT_EQ(summary->caps.inputReportLength, 10);
}

TEST(ReportDescriptorTest, PushAndPopRestoreGlobals) {
    const Bytes descriptor = {
        0x05, 0x0D, 0x09, 0x04, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x02,
        0xA4,                    // push (size 8, count 2)
        0x75, 0x20, 0x95, 0x10,  // size 32, count 16
        0xB4,                    // pop
        0x81, 0x02,              // 16 bits
        0xC0,
    };
    auto summary = ParseReportDescriptor(descriptor);
    ASSERT_TRUE(summary.has_value());
    // The pop brings back size 8 and count 2: 16 bits make 2 bytes, plus the id byte, 3. Without
    // it, 32 times 16 bits would give 65.
    EXPECT_EQ(summary->caps.inputReportLength, 3);
}

TEST(ReportDescriptorTest, SkipsLongItems) {
    // 0xFE opens a long item: 0x02 is its data size and 0x10 its tag, so AA and BB are skipped
    // along with it.
    Bytes descriptor = {0xFE, 0x02, 0x10, 0xAA, 0xBB};
    descriptor.insert(descriptor.end(), kFrameDescriptor.begin(), kFrameDescriptor.end());
    auto summary = ParseReportDescriptor(descriptor);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->caps.usage, 0xC1);
}

TEST(ReportDescriptorTest, RejectsMalformedDescriptors) {
    // Drops the closing 0xC0 and appends a 2-byte logical maximum with no data after it.
    Bytes truncatedItem(kFrameDescriptor.begin(), kFrameDescriptor.end() - 1);
    truncatedItem.push_back(0x26);  // logical maximum announcing 2 bytes, none follow
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"truncated in the middle", Bytes(kFrameDescriptor.begin(), kFrameDescriptor.begin() + 9)},
        {"item data cut off", truncatedItem},
        {"collection never closed", Bytes(kFrameDescriptor.begin(), kFrameDescriptor.end() - 1)},
        {"end collection without collection", {0x05, 0x01, 0xC0}},
        {"no collection", {0x05, 0x01, 0x09, 0x02, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}},
        {"report id 0", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x00, 0xC0}},
        {"pop without push", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xB4, 0xC0}},
        {"long item cut off", {0xFE, 0x05, 0x10, 0x01}},
        {"report too long",
         {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81,
          0x02, 0xC0}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ParseReportDescriptor(c.bytes).has_value()) << c.name;
    }
}

// Seventeen pushes matched by seventeen pops keep the descriptor balanced, so only the depth of
// the global stack can refuse it.
TEST(ReportDescriptorTest, RejectsPushBeyondStackLimit) {
    Bytes descriptor = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01};
    descriptor.insert(descriptor.end(), 17, 0xA4);
    descriptor.insert(descriptor.end(), 17, 0xB4);
    descriptor.push_back(0xC0);
    EXPECT_FALSE(ParseReportDescriptor(descriptor).has_value());
}

}  // namespace
}  // namespace platform
