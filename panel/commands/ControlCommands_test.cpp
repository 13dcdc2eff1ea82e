/*
 * Checks the byte form of the panel commands against hand-built hex. The tests cover exact bytes
 * for the simple commands, sizes as a function of text lengths, and field positions inside the
 * settings, transform, single-screen and multi-display records. Hex renders a message and Name
 * gives a command's expected prefix, so each expectation reads as the name plus the arguments in
 * wire order.
 */
#include "panel/commands/ControlCommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KX_MT_Service {
namespace {

// Each byte becomes two lowercase digits, high nibble first, so 0x7a gives "7a".
std::string Hex(const ControlMessage& message) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : message) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// The ASCII name and its NUL in hex.
std::string Name(const std::string& name) {
    // Characters are copied as single bytes, which only fits ASCII names.
    return Hex(ControlMessage(name.begin(), name.end())) + "00";
}

// what labels the case in the failure output, message is the encoder's result, and hex is the
// expected text.
struct Golden {
    const char* what;
    ControlMessage message;
    std::string hex;
};

TEST(ControlCommandsTest, EveryCommandHasItsGoldenBytes) {
    // "P1" = 50 00 31 00, "S9z" = 53 00 39 00 7a 00, each with 00 00 after it.
    const std::string path = "500031000000";
    const std::string s9z = "530039007a000000";
    // Integers are little-endian: 2 is 02000000, -1 is ffffffff and 0x0102 is 02010000. An empty
    // serial still carries its 0000 terminator.
    const Golden cases[] = {
        {"GetVersion", EncodeGetVersion(), Name("GetVersion")},
        {"GetParam", EncodeGetParam(), Name("GetParam")},
        {"OpenUSB", EncodeOpenUsb(u"P1", u"S9z", 2), Name("OpenUSB") + path + s9z + "02000000"},
        {"CloseUSB", EncodeCloseUsb(u"S9z", -1), Name("CloseUSB") + s9z + "ffffffff"},
        {"GetHardwareProperty", EncodeGetHardwareProperty(), Name("GetHardwareProperty")},
        {"OpenComposite", EncodeOpenComposite(u"P1", u"S9z", 1), Name("OpenComposite") + path + s9z + "01000000"},
        {"CloseComposite", EncodeCloseComposite(u"S9z", 4), Name("CloseComposite") + s9z + "04000000"},
        {"DisplayChanged", EncodeDisplayChanged(1), Name("DisplayChanged") + "01000000"},
        {"Rescale", EncodeRescale(u"S9z"), Name("Rescale") + s9z},
        {"QueryDevScaled", EncodeQueryDevScaled(u"S9z"), Name("QueryDevScaled") + s9z},
        {"UpdateScaledDev", EncodeUpdateScaledDev(u"S9z"), Name("UpdateScaledDev") + s9z},
        {"SetDevHeight", EncodeSetDevHeight(u"S9z", 0x0102), Name("SetDevHeight") + s9z + "02010000"},
        {"QueryDevHeight", EncodeQueryDevHeight(u"S9z"), Name("QueryDevHeight") + s9z},
        {"quit", EncodeQuit(), "7175697400"},
        {"empty serial", EncodeCloseUsb(u"", 0), Name("CloseUSB") + "0000" + "00000000"},
    };
    for (const Golden& c : cases) EXPECT_EQ(Hex(c.message), c.hex) << c.what;
}

TEST(ControlCommandsTest, LengthsFollowTheTextLengths) {
    // Texts of 0, 1 and 40 characters show that each size is a fixed overhead plus two bytes per
    // character.
    for (const std::u16string& n : {std::u16string(), std::u16string(u"A"), std::u16string(40, u'x')}) {
        for (const std::u16string& m : {std::u16string(u"S"), std::u16string(12, u'7')}) {
            const std::size_t a = n.size();
            const std::size_t b = m.size();
            // 16 is the "OpenUSB" name with its NUL (8), two text terminators (4) and the reason
            // (4). OpenComposite's longer name gives 22.
            EXPECT_EQ(EncodeOpenUsb(n, m, 0).size(), 2 * a + 2 * b + 16);
            EXPECT_EQ(EncodeOpenComposite(n, m, 0).size(), 2 * a + 2 * b + 22);
            EXPECT_EQ(EncodeCloseUsb(n, 0).size(), 2 * a + 15);
            EXPECT_EQ(EncodeCloseComposite(n, 0).size(), 2 * a + 21);
            EXPECT_EQ(EncodeRescale(n).size(), 2 * a + 10);
            EXPECT_EQ(EncodeQueryDevScaled(n).size(), 2 * a + 17);
            EXPECT_EQ(EncodeUpdateScaledDev(n).size(), 2 * a + 18);
            EXPECT_EQ(EncodeSetDevHeight(n, 0).size(), 2 * a + 19);
            EXPECT_EQ(EncodeQueryDevHeight(n).size(), 2 * a + 17);
            // 193 is the 19-byte name, the 2-byte serial terminator, the 168-byte record and the
            // 4-byte digitizer.
            EXPECT_EQ(EncodeSetSingleScreenCfg(n, {}, -1).size(), 2 * a + 193);
        }
    }
    // Commands without arguments are the name plus NUL, so GetVersion is 10 + 1 = 11.
    // DisplayChanged adds an int32: 15 + 4 = 19.
    EXPECT_EQ(EncodeGetVersion().size(), 11u);
    EXPECT_EQ(EncodeGetParam().size(), 9u);
    EXPECT_EQ(EncodeGetHardwareProperty().size(), 20u);
    EXPECT_EQ(EncodeDisplayChanged(0).size(), 19u);
    EXPECT_EQ(EncodeQuit().size(), 5u);
}

TEST(ControlCommandsTest, SetParamCarriesTheWholeRecord) {
    ServiceSettings settings;
    settings.size = 96;
    settings.enable_auto_scale = 1;
    settings.fps = 90;
    const ControlMessage message = EncodeSetParam(settings);
    // "SetParam" with its NUL is 9 bytes, so 105 means the whole 96-byte record follows.
    ASSERT_EQ(message.size(), 105u);
    // The first payload int32 is the size field, 96 = 0x60.
    EXPECT_EQ(Hex(ControlMessage(message.begin(), message.begin() + 13)), Name("SetParam") + "60000000");
    // Payload offsets 76 and 80 hold enable_auto_scale (1) and fps (90 = 0x5a).
    EXPECT_EQ(Hex(ControlMessage(message.begin() + 9 + 76, message.begin() + 9 + 84)), "010000005a000000");
}

TEST(ControlCommandsTest, SetTransCarriesTheTransformRecord) {
    std::array<double, 16> matrix{};
    matrix[0] = 1.0;
    matrix[15] = -2.0;
    const ControlMessage message = EncodeSetTrans(matrix);
    // This is the 9-byte name plus the 136-byte transform record.
    ASSERT_EQ(message.size(), 145u);
    // Next come the size 136 = 0x88, the zero int32, then 1.0 as a little-endian double ending in
    // f03f.
    EXPECT_EQ(Hex(ControlMessage(message.begin(), message.begin() + 25)),
              Name("SetTrans") + "88000000" + "00000000" + "000000000000f03f");
    // The last eight bytes are element 15, -2.0, which ends in c0.
    EXPECT_EQ(Hex(ControlMessage(message.end() - 8, message.end())), "00000000000000c0");
}

TEST(ControlCommandsTest, SingleScreenConfigCarriesRecordAndDigitizer) {
    ScreenCalibrationRecord record;
    record.row = 1;
    record.column = 2;
    record.matrix[5] = 1.0;
    record.rectangle[1] = 0.5;
    const ControlMessage message = EncodeSetSingleScreenCfg(u"S9z", record, 7);
    // The 19-byte name and the 8-byte serial (three characters plus terminator) come before row
    // and column.
    const std::size_t head = 19 + 8;
    ASSERT_EQ(message.size(), 2 * 3 + 193u);
    EXPECT_EQ(Hex(ControlMessage(message.begin() + head, message.begin() + head + 8)), "0100000002000000");
    // matrix[5] starts 8 + 5 × 8 = 48 bytes into the record.
    EXPECT_EQ(Hex(ControlMessage(message.begin() + head + 8 + 40, message.begin() + head + 8 + 48)),
              "000000000000f03f");
    // The rectangle starts after row, column and 128 matrix bytes, and rectangle[1] (0.5) is 8
    // bytes further on.
    EXPECT_EQ(Hex(ControlMessage(message.begin() + head + 136 + 8, message.begin() + head + 136 + 16)),
              "000000000000e03f");
    // The digitizer id 7 is the last int32 of the message.
    EXPECT_EQ(Hex(ControlMessage(message.end() - 4, message.end())), "07000000");
}

TEST(ControlCommandsTest, MultiDisplayCellsAreSentOnlyWhenTheyFitOneMessage) {
    // An empty span yields nothing.
    EXPECT_FALSE(EncodeSetMultiDisplayScreenTrans({}).has_value());
    MultiDisplayCell cell;
    cell.row = 1;
    cell.column = 0;
    // 0x8000 is 32768, the top of the point space, and it is written as 00800000.
    cell.points = {1, 2, 3, 4, 5, 6, 7, 0x8000};
    const auto one = EncodeSetMultiDisplayScreenTrans(std::vector<MultiDisplayCell>{cell});
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(Hex(*one), Name("SetMultiDisplayScreenTrans") + "01000000" + "01000000" + "00000000" +
                             "01000000020000000300000004000000050000000600000007000000" + "00800000");
    // (4096 - 31) / 40 = 101 cells, each 40 bytes after the 31-byte head.
    const std::vector<MultiDisplayCell> most((4096 - 31) / 40, cell);
    ASSERT_TRUE(EncodeSetMultiDisplayScreenTrans(most).has_value());
    EXPECT_EQ(EncodeSetMultiDisplayScreenTrans(most)->size(), 31 + 40 * most.size());
    // One more cell makes the message too large, so nothing is returned.
    const std::vector<MultiDisplayCell> tooMany(most.size() + 1, cell);
    EXPECT_FALSE(EncodeSetMultiDisplayScreenTrans(tooMany).has_value());
}

}  // namespace
}  // namespace KX_MT_Service
