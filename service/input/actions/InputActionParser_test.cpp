/*
 * Checks ParseInputAction and the name tables behind it by parsing one-element XML snippets and
 * comparing the filled InputAction fields with fixed expectations. Each test builds the element
 * text, hands its first element to the parser through Parse, and reads the member that the type
 * attribute selects: mouse, key, hardware, message, command or returnMouse. Refused elements must
 * return -1 and accepted ones 0. Wheel amounts are compared through FloatBits, because the parser
 * keeps them as the raw bits of a float in an integer field. The last tests call the lookup
 * functions directly, including the Linux key each virtual-key name maps to.
 */
#include "service/input/actions/InputActionParser.h"

#include <linux/input-event-codes.h>

#include <cstring>

#include <gtest/gtest.h>

#include "platform/input/VirtualKeyTable.h"
#include "service/input/actions/ActionNames.h"

namespace KX_MT_Service {
namespace {

// Parses the first element of `xml`; the result code and the action.
int Parse(const std::string& xml, InputAction& action) {
    tinyxml2::XMLDocument document;
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void; a failure still names the snippet.
    EXPECT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    return ParseInputAction(*document.FirstChildElement(), action);
}

// Copies the float's bytes into an int32 so an expected wheel value can be written as a number,
// e.g. FloatBits(-1.5f) for code "-1.5"; memcpy avoids reading the float through a pointer of
// another type.
std::int32_t FloatBits(float value) {
    std::int32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Each snippet must be refused: type and flag names are matched case-sensitively ("Mouse",
// "Down"), type, flag and code must all be present, hardware values and message names must be
// known, and auto_back_mouse here lacks the delay_time that the accepted cases below carry.
TEST(InputActionParserTest, RefusedElements) {
    const char* const refused[] = {
        R"(<input type="Mouse" flag="move" code=""/>)",
        R"(<input flag="move" code=""/>)",
        R"(<input type="mouse" code=""/>)",
        R"(<input type="mouse" flag="move"/>)",
        R"(<input type="key" flag="Down" code="a"/>)",
        R"(<input type="hardware" flag="mouse_acc" code="Stop"/>)",
        R"(<input type="message" flag="wm_bogus" code=""/>)",
        R"(<input type="message" flag="wm_close" code="target"/>)",
        R"(<input type="message" flag="wm_close" code="window=self"/>)",
        R"(<input type="command" flag="switch" code="paint"/>)",
        R"(<input type="auto_back_mouse" flag="move" code="left" param_index="0" param_coefficient="1"/>)",
    };
    // A new action for every snippet, since the parser expects a zero-filled one.
    for (const char* xml : refused) {
        InputAction action;
        EXPECT_EQ(Parse(xml, action), -1) << xml;
    }
    // The command text has a length limit pinned from both sides: 261 characters are accepted, 262
    // refused.
    InputAction action;
    EXPECT_EQ(Parse(R"(<input type="command" flag="change_trans" code=")" + std::string(262, 'n') + "\"/>", action),
              -1);
    EXPECT_EQ(Parse(R"(<input type="command" flag="change_trans" code=")" + std::string(261, 'n') + "\"/>", action),
              0);
}

// data and selector come from the code and extra attributes, and names are case-sensitive: "left"
// gives data 5, "Left" leaves 0; a wheel code of "nan" stores 0, as does "0", whose float bits are
// all zero.
TEST(InputActionParserTest, MouseActions) {
    struct Case {
        const char* xml;
        std::int32_t flags;
        std::int32_t data;
        std::int32_t selector;
    };
    const Case cases[] = {
        {R"(<input type="mouse" flag="leftdown|leftup" code="" extra="top"/>)", 0, 0, 1},
        {R"(<input type="mouse" flag="wheel" code="-1.5"/>)", 2048, FloatBits(-1.5f), 0},
        {R"(<input type="mouse" flag="wheel" code="0"/>)", 2048, 0, 0},
        {R"(<input type="mouse" flag="wheel" code="nan"/>)", 2048, 0, 0},
        {R"(<input type="mouse" flag="move" code="left" extra="last"/>)", 1, 5, 4},
        {R"(<input type="mouse" flag="move" code="Left"/>)", 1, 0, 0},
        {R"(<input type="mouse" flag="leftdown" code="First" extra="Center"/>)", 2, 2, 0},
        {R"(<input type="mouse" flag="rightup" code="NEEDLOCATED" extra="center"/>)", 16, 1, 3},
        {R"(<input type="mouse" flag="vritualdesk" code="second"/>)", 16384, 3, 0},
    };
    for (const Case& c : cases) {
        InputAction action;
        ASSERT_EQ(Parse(c.xml, action), 0) << c.xml;
        EXPECT_EQ(action.type, kActionMouse);
        EXPECT_EQ(action.mouse.flags, c.flags) << c.xml;
        EXPECT_EQ(action.mouse.data, c.data) << c.xml;
        EXPECT_EQ(action.mouse.selector, c.selector) << c.xml;
        // None of these actions carries an offset.
        EXPECT_EQ(action.mouse.dx, 0);
    }
}

TEST(InputActionParserTest, KeyAndHardwareActions) {
    InputAction action;
    // An unknown key name is accepted with vk 0; "F5" misses because the table's names are lower
    // case.
    ASSERT_EQ(Parse(R"(<input type="key" flag="down" code="F5"/>)", action), 0);
    EXPECT_EQ(action.key.vk, 0);
    ASSERT_EQ(Parse(R"(<input type="key" flag="up" code="alt"/>)", action), 0);
    // For "alt" with flag "up" the parser fills vk 18, scan code 0x38 and key_flags 2.
    EXPECT_EQ(action.key.vk, 18);
    EXPECT_EQ(action.key.scan, 0x38);
    EXPECT_EQ(action.key.key_flags, 2);

    struct Case {
        const char* xml;
        std::int32_t kind;
        std::int32_t value;
    };
    // Oddities pinned here: "volume" yields a delay, a negative delay reads as 0, and an unknown
    // touch_keyboard word ("Show") gives value 0 instead of a refusal, unlike mouse_acc "Stop"
    // above.
    const Case cases[] = {
        {R"(<input type="hardware" flag="volume" code="250"/>)", kHardwareDelay, 250},
        {R"(<input type="hardware" flag="delay" code="-1"/>)", kHardwareDelay, 0},
        {R"(<input type="hardware" flag="touch_keyboard" code="hide"/>)", kHardwareTouchKeyboard, 2},
        {R"(<input type="hardware" flag="touch_keyboard" code="Show"/>)", kHardwareTouchKeyboard, 0},
        {R"(<input type="hardware" flag="mouse_cursor" code="show"/>)", kHardwareMouseCursor, 1},
        {R"(<input type="hardware" flag="mouse_pos_engine" code="abs_relative"/>)", kHardwareMousePosEngine, 3},
        {R"(<input type="hardware" flag="mouse_acc" code="restore"/>)", kHardwareMouseAcc, 1},
    };
    for (const Case& c : cases) {
        // A fresh action per case, as the parser expects a zero-filled one.
        InputAction fresh;
        ASSERT_EQ(Parse(c.xml, fresh), 0) << c.xml;
        EXPECT_EQ(fresh.hardware.kind, c.kind) << c.xml;
        EXPECT_EQ(fresh.hardware.value, c.value) << c.xml;
    }
}

TEST(InputActionParserTest, MessageActions) {
    struct Case {
        const char* xml;
        std::int32_t message;
        std::int32_t target;
        std::int32_t wparam;
        std::int32_t lparam;
        std::int32_t selector;
    };
    // Return's key-up lparam is the given 1 in the low bits, scan code 0x1C shifted 16 places and
    // the top two bits set; the delete keydown below instead sets bit 24, and IsExtendedKey(46) in
    // the Tables test marks delete as extended.
    const std::int32_t keyUpReturn = static_cast<std::int32_t>(0xC0000000u | (0x1Cu << 16) | 1u);
    // Code is a list of key=value entries split by commas, with spaces allowed; wparam takes key
    // names, hex or octal numbers (lparam=010 gives 8), named constants, or words like First that
    // also set lparam and selector; with ';' between entries target and wparam both stay 0, and
    // "-12abc" reads -12.
    const Case cases[] = {
        {R"(<input type="message" flag="wm_keyup" code="wparam=return,lparam=1"/>)", 257, 0, 13, keyUpReturn, 0},
        {R"(<input type="message" flag="wm_keydown" code="wparam=delete,lparam=2"/>)", 256, 0, 46,
         static_cast<std::int32_t>((1u << 24) | (0x53u << 16) | 2u), 0},
        {R"(<input type="message" flag="wm_close" code="wparam = 0x10"/>)", 16, 0, 16, 0, 0},
        {R"(<input type="message" flag="wm_close" code="target=parent;wparam=1"/>)", 16, 0, 0, 0, 0},
        {R"(<input type="message" flag="wm_power" code="target=broadcast, wparam=pwr_fail, extra=x"/>)", 72, 4, -1,
         0, 0},
        {R"(<input type="message" flag="wm_hscroll" code="target=grand,wparam=sb_pagedown,lparam=010"/>)", 276, 2, 3,
         8, 0},
        {R"(<input type="message" flag="wm_syscommand" code="wparam=sc_contexthelp,lparam=-12abc"/>)", 274, 0,
         61824, -12, 0},
        {R"(<input type="message" flag="wm_size" code=""/>)", 5, 0, 0, 0, 0},
        {R"(<input type="message" flag="wm_lbuttondown" code="target=null,wparam=First,lparam=last"/>)", 513, 3, 2, 2,
         4},
        {R"(<input type="message" flag="wm_mousewheel" code="wparam=2.5"/>)", 522, 0, 2048, FloatBits(2.5f), 0},
        {R"(<input type="message" flag="wm_rbuttondblclk" code="wparam=second"/>)", 518, 0, 0, 3, 0},
    };
    for (const Case& c : cases) {
        InputAction action;
        ASSERT_EQ(Parse(c.xml, action), 0) << c.xml;
        EXPECT_EQ(action.message.message, c.message) << c.xml;
        EXPECT_EQ(action.message.target, c.target) << c.xml;
        EXPECT_EQ(action.message.wparam, c.wparam) << c.xml;
        EXPECT_EQ(action.message.lparam, c.lparam) << c.xml;
        EXPECT_EQ(action.message.selector, c.selector) << c.xml;
    }
}

TEST(InputActionParserTest, CommandAndReturnMouseActions) {
    InputAction action;
    // The command text is kept exactly as written.
    ASSERT_EQ(Parse(R"(<input type="command" flag="change_trans" code="paint"/>)", action), 0);
    EXPECT_EQ(action.type, kActionCommand);
    EXPECT_EQ(action.command.command_text, "paint");

    InputAction glide;
    ASSERT_EQ(Parse(R"(<input type="auto_back_mouse" flag="move" code="left" param_index="2"
                    param_coefficient="-3" delay_time="300" flag2="wheel" code2="0.5"
                    divide_line_tolerance="12.5"/>)",
                    glide),
              0);
    // flag and code of auto_back_mouse parse like a mouse action: move with left gives flags 1 and
    // data 5, as in MouseActions.
    EXPECT_EQ(glide.returnMouse.flags, 1);
    EXPECT_EQ(glide.returnMouse.data, 5);
    EXPECT_EQ(glide.returnMouse.param_index, 2);
    EXPECT_EQ(glide.returnMouse.param_coefficient, -3);
    EXPECT_EQ(glide.returnMouse.delay_time, 300);
    // flag2 and code2 parse the same way, so wheel with 0.5 stores the float's bits.
    EXPECT_EQ(glide.returnMouse.flags2, 2048);
    EXPECT_EQ(glide.returnMouse.data2, FloatBits(0.5f));
    EXPECT_DOUBLE_EQ(glide.returnMouse.divide_line_tolerance, 12.5);

    InputAction half;
    ASSERT_EQ(Parse(R"(<input type="auto_back_mouse" flag="leftdown" code="" param_index="0"
                    param_coefficient="1" delay_time="100" flag2="move"/>)",
                    half),
              0);
    EXPECT_EQ(half.returnMouse.flags2, 0) << "flag2 counts only together with code2";
}

// Lookups are exact and case-sensitive: "Key", "Return", "vk_return" and "Relative" fail, giving
// false or 0, while several aliases share a code, such as kana and hangeul (21) or win, windows
// and window (91).
TEST(ActionNamesTest, Tables) {
    std::int32_t type = -1;
    EXPECT_TRUE(InputActionTypeFromName("auto_back_mouse", type));
    EXPECT_EQ(type, 5);
    EXPECT_FALSE(InputActionTypeFromName("Key", type));
    struct KeyCase {
        const char* name;
        std::uint16_t vk;
    };
    const KeyCase keys[] = {{"", 0},         {"lbutton", 1},   {"kana", 21},    {"hangeul", 21},  {"kanji", 25},
                            {"0", 48},       {"z", 90},        {"num9", 105},   {"substract", 109}, {"f24", 135},
                            {"win", 91},     {"windows", 91},  {"window", 91},  {"mediapalypause", 179},
                            {"oem8", 223},   {"Return", 0},    {"vk_return", 0}};
    for (const KeyCase& k : keys) {
        EXPECT_EQ(KeyCodeFromName(k.name), k.vk) << k.name;
    }
    EXPECT_TRUE(IsExtendedKey(33));
    EXPECT_TRUE(IsExtendedKey(46));
    EXPECT_FALSE(IsExtendedKey(44));
    EXPECT_EQ(MouseFlagOfMessage(515), 0);
    EXPECT_EQ(MouseFlagOfMessage(524), 256);
    EXPECT_EQ(MessageFromName("wm_power"), 72);
    EXPECT_EQ(MessageFromName("wm_printclient"), 792);
    // IntegerFromText reads C-style prefixes: 0x for hexadecimal, a leading 0 for octal, a sign
    // before either; text with no digits gives 0.
    EXPECT_EQ(IntegerFromText("0x1F"), 31);
    EXPECT_EQ(IntegerFromText("017"), 15);
    EXPECT_EQ(IntegerFromText("-0x10"), -16);
    EXPECT_EQ(IntegerFromText("zz"), 0);
    EXPECT_EQ(ParseMousePosEngineName("relative"), 2);
    EXPECT_EQ(ParseMousePosEngineName("Relative"), 0);
    EXPECT_EQ(ParseInputEngineName("directinput"), 2);
    EXPECT_EQ(ParseInputEngineName("hook"), 0);
}

// The key names whose keys a Linux desktop lacks are refused where they are
// sent; those that have a key there press it.
TEST(ActionNamesTest, KeyNamesAndTheLinuxKeysTheyPress) {
    // Each case first proves the name is in the table, so an expected Linux key of 0 means the
    // mapping has no key for it, not that the name is unknown.
    struct Case {
        const char* name;
        std::uint16_t key;
    };
    const Case cases[] = {
        // Mouse buttons are no keys: pressed as keys they click nothing.
        {"lbutton", 0}, {"rbutton", 0}, {"mbutton", 0}, {"xbutton1", 0}, {"xbutton2", 0},
        // Input-method and vendor keys no Linux keyboard has; "execute" has no key of its own.
        {"junja", 0}, {"final", 0}, {"accept", 0}, {"modechange", 0}, {"execute", 0},
        {"oemfjmasshou", 0}, {"oemfjtouroku", 0}, {"oemfjloya", 0}, {"oemfjroya", 0}, {"oem8", 0},
        // Keys that have one.
        {"cancel", KEY_CANCEL}, {"oemnecequal", KEY_KPEQUAL}, {"numlock", KEY_NUMLOCK}, {"return", KEY_ENTER},
        {"kana", KEY_KATAKANAHIRAGANA}, {"oem3", KEY_GRAVE},
    };
    for (const Case& c : cases) {
        const std::uint16_t vk = KeyCodeFromName(c.name);
        // A vk of 0 would make the Linux-key check below meaningless.
        EXPECT_NE(vk, 0) << c.name << " is a key name";
        EXPECT_EQ(platform::LinuxKeyOfVirtualKey(vk), c.key) << c.name;
    }
}

}  // namespace
}  // namespace KX_MT_Service
