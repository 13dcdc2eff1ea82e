/*
 * Checks that PayloadReader takes a text, two int32 values and raw bytes in order, and that any
 * field running past the payload fails and keeps the reader failed. Also checks that
 * MessageBuilder writes each double as eight little-endian bytes.
 */
#include "commonlib/control/ControlMessage.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace KX_MT_Service {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PayloadReaderTest, ReadsFieldsInOrder) {
    // "A" and U+00E9 in UTF-16LE, the 2-byte terminator, 7, -1, then two raw bytes: 16 bytes in
    // all, so nothing is left over.
    const Bytes payload = {'A', 0, 0xE9, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2};
    PayloadReader reader(payload);
    std::u16string text;
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::span<const std::uint8_t> rest;
    EXPECT_TRUE(reader.ReadWideString(text));
    EXPECT_EQ(text, u"A\u00E9");
    EXPECT_TRUE(reader.ReadInt32(first));
    EXPECT_TRUE(reader.ReadInt32(second));
    EXPECT_EQ(first, 7);
    EXPECT_EQ(second, -1);
    EXPECT_TRUE(reader.ReadBytes(2, rest));
    EXPECT_EQ(reader.Remaining(), 0u);
    EXPECT_TRUE(reader.Ok());
}

struct BadPayload {
    const char* what;
    Bytes bytes;
};

TEST(PayloadReaderTest, FieldsRunningPastThePayloadFailAndStayFailed) {
    const BadPayload cases[] = {
        {"empty", {}},
        {"text without terminator", {'A', 0, 'B', 0}},
        {"odd byte after text", {'A', 0, 0}},
        {"int32 cut short", {0, 0, 1, 0, 0}},
    };
    // In each case at least one read overruns; the zero-byte ReadBytes after it shows that the
    // failure sticks even when nothing more is asked.
    for (const BadPayload& c : cases) {
        PayloadReader reader(c.bytes);
        std::u16string text;
        std::int32_t value = 0;
        std::span<const std::uint8_t> none;
        reader.ReadWideString(text);
        reader.ReadInt32(value);
        EXPECT_FALSE(reader.Ok()) << c.what;
        EXPECT_FALSE(reader.ReadBytes(0, none)) << c.what;
    }
}

TEST(PayloadReaderTest, HugeByteCountIsRefused) {
    const Bytes payload(8, 0);
    PayloadReader reader(payload);
    std::span<const std::uint8_t> bytes;
    // A count whose sum with the cursor would wrap around must still be refused.
    EXPECT_FALSE(reader.ReadBytes(std::numeric_limits<std::size_t>::max(), bytes));
    EXPECT_FALSE(reader.Ok());
}

}  // namespace
}  // namespace KX_MT_Service

namespace KX_MT_Service {
namespace {

TEST(MessageBuilderTest, DoublesGoOutAsTheirEightLittleEndianBytes) {
    const std::vector<std::uint8_t> message = MessageBuilder("m").Double(1.0).Double(-2.5).Data();
    // The name and its NUL come first, then each double lowest byte first, so the sign and
    // exponent bytes close each group of eight.
    const std::vector<std::uint8_t> expected = {'m', 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0x04, 0xC0};
    EXPECT_EQ(message, expected);
}

}  // namespace
}  // namespace KX_MT_Service
