/*
 * Checks the reply decoders against payloads built with MessageBuilder, as whole messages would be
 * sent, and against cut or garbage bytes. PayloadOf builds a full message and splits it, so each
 * decoder gets only the bytes after the name. Cut removes bytes from the end to make short inputs.
 * The second test gathers each malformed case's result into a table first and then checks them
 * all, labelling any failure with the case's text.
 */
#include "panel/commands/ControlReplies.h"

#include <gtest/gtest.h>

#include <vector>

#include "commonlib/control/ControlMessage.h"

namespace KX_MT_Service {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fails the test when the built message has no NUL after its name; the payload is then copied out
// into a vector of its own.
Bytes PayloadOf(const MessageBuilder& message) {
    const Bytes& data = message.Data();
    const auto parts = SplitReply(data);
    EXPECT_TRUE(parts.has_value());
    return Bytes(parts->payload.begin(), parts->payload.end());
}

// Dropping more than the size leaves an empty vector instead of underflowing.
Bytes Cut(Bytes bytes, std::size_t drop) {
    bytes.resize(bytes.size() > drop ? bytes.size() - drop : 0);
    return bytes;
}

TEST(ControlRepliesTest, SplitFindsTheNameOrRefusesBytesWithoutNul) {
    const Bytes message = {'S', 'e', 't', 'P', 'a', 'r', 'a', 'm', 0, 1, 0, 0, 0};
    const auto parts = SplitReply(message);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->name, "SetParam");
    EXPECT_EQ(parts->payload.size(), 4u);
    // Bytes without any NUL, an empty vector included, give no parts.
    EXPECT_FALSE(SplitReply(Bytes{'a', 'b'}).has_value());
    EXPECT_FALSE(SplitReply(Bytes{}).has_value());
    const auto empty = SplitReply(Bytes{0});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->name, "");
}

TEST(ControlRepliesTest, WellFormedRepliesDecode) {
    const auto open =
        DecodeOpenUsbReply(PayloadOf(MessageBuilder("OpenUSB").WideString(u"SN1").Int32(0).Int32(2).Int32(1)));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->serial, u"SN1");
    EXPECT_EQ(open->status, 0);
    EXPECT_EQ(open->reason, 2);
    EXPECT_EQ(open->scanRateSupport, 1);

    const auto close =
        DecodeSerialStatusValue(PayloadOf(MessageBuilder("CloseUSB").WideString(u"SN1").Int32(0).Int32(3)));
    ASSERT_TRUE(close);
    EXPECT_EQ(close->value, 3);

    const auto rescale = DecodeSerialStatus(PayloadOf(MessageBuilder("Rescale").WideString(u"A").Int32(1)));
    ASSERT_TRUE(rescale);
    EXPECT_EQ(rescale->serial, u"A");
    EXPECT_EQ(rescale->status, 1);

    EXPECT_EQ(DecodeStatus(PayloadOf(MessageBuilder("SetTrans").Int32(1))), 1);

    // A 32-byte payload: record[0] = 32 makes the size field read as 32, and the 15 serial
    // characters at offset 8 leave byte 23 zero as the terminator.
    Bytes record(32, 0);
    record[0] = 32;
    const char serial[] = "F0123456789ABCD";
    std::copy(serial, serial + 15, record.begin() + 8);
    const auto hardware = DecodeHardwareProperty(PayloadOf(MessageBuilder("GetHardwareProperty").Bytes(record)));
    ASSERT_TRUE(hardware);
    EXPECT_EQ(hardware->size, 32);
    EXPECT_EQ(hardware->serial, "F0123456789ABCD");
    Bytes full(32, 0);
    full[0] = 32;
    // All 16 field bytes are set and the byte right after is non-zero, so the decoder must stop at
    // the field's end instead of reading on. This vector is passed as the payload itself, without
    // a name.
    std::fill(full.begin() + 8, full.begin() + 24, 'S');
    full[24] = 0x12;
    const auto sixteen = DecodeHardwareProperty(full);
    ASSERT_TRUE(sixteen);
    EXPECT_EQ(sixteen->serial, std::string(16, 'S')) << "a full field ends the serial";

    const auto version = DecodeVersion(
        PayloadOf(MessageBuilder("GetVersion").Int32(20).Int32(4).Int32(1308).Int32(1).Int32(9172).Zeros(116)));
    ASSERT_TRUE(version);
    EXPECT_EQ(version->major, 4);
    EXPECT_EQ(version->buildLow, 9172);

    ServiceSettings settings;
    settings.size = 96;
    settings.fps = 120;
    // Zero bytes after the packed record still let it decode.
    const auto param = DecodeParam(PayloadOf(MessageBuilder("GetParam").Bytes(PackSettings(settings)).Zeros(40)));
    ASSERT_TRUE(param);
    EXPECT_EQ(param->fps, 120);
}

// One malformed case: its label and whether its decoder produced a value, which must be false.
struct Malformed {
    const char* what;
    bool decoded;
};

TEST(ControlRepliesTest, ShortAndGarbageRepliesDecodeToNothing) {
    const Bytes openGood = PayloadOf(MessageBuilder("OpenUSB").WideString(u"SN1").Int32(0).Int32(2).Int32(1));
    const Bytes closeGood = PayloadOf(MessageBuilder("CloseUSB").WideString(u"SN1").Int32(0).Int32(3));
    const Bytes hardwareNoNul = {32, 0, 0, 0, 0, 0, 0, 0, 'A', 'B'};
    // A size field of 95 instead of 96 is refused even though every byte of the record is present.
    ServiceSettings wrongSize;
    wrongSize.size = 95;
    ServiceSettings rightSize;
    rightSize.size = 96;
    const auto packed = PackSettings(rightSize);
    const Bytes paramGood(packed.begin(), packed.end());
    // Each decoder runs while the table is built. For example, 'S',0,'N',0 has no two-byte NUL to
    // end a wide serial; 'A',0,0,0,1 ends the serial "A" but leaves one byte where an int32 is
    // needed; and hardwareNoNul leaves a 2-byte serial field without a NUL.
    const Malformed cases[] = {
        {"open without its last int", DecodeOpenUsbReply(Cut(openGood, 1)).has_value()},
        {"open serial without terminator", DecodeOpenUsbReply(Bytes{'S', 0, 'N', 0}).has_value()},
        {"open odd garbage", DecodeOpenUsbReply(Bytes{0xFF, 0xFE, 0xFD}).has_value()},
        {"close cut", DecodeSerialStatusValue(Cut(closeGood, 4)).has_value()},
        {"close empty", DecodeSerialStatusValue(Bytes{}).has_value()},
        {"status cut", DecodeStatus(Bytes{1, 0, 0}).has_value()},
        {"serial status cut", DecodeSerialStatus(Bytes{'A', 0, 0, 0, 1}).has_value()},
        {"hardware without serial end", DecodeHardwareProperty(hardwareNoNul).has_value()},
        {"hardware too short", DecodeHardwareProperty(Bytes{32, 0, 0, 0, 1}).has_value()},
        {"version first int not 20",
         DecodeVersion(PayloadOf(MessageBuilder("GetVersion").Int32(21).Int32(4).Int32(1).Int32(1).Int32(1)))
             .has_value()},
        {"version cut", DecodeVersion(Bytes{20, 0, 0, 0, 4, 0, 0, 0}).has_value()},
        {"param size not 96", DecodeParam(PackSettings(wrongSize)).has_value()},
        {"param cut", DecodeParam(Cut(paramGood, 1)).has_value()},
    };
    // The label tells which case decoded when none should have.
    for (const Malformed& c : cases) EXPECT_FALSE(c.decoded) << c.what;
}

}  // namespace
}  // namespace KX_MT_Service
