#include "platform/input/ScanCodeTable.h"

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ScanCodeTableTest, SetOneScanCodesNameTheirKeys) {
    struct Case {
        std::uint16_t scan;
        bool extended;
        std::uint16_t key;
    };
    const Case cases[] = {
        {0x01, false, KEY_ESC},       {0x1C, false, KEY_ENTER},     {0x1E, false, KEY_A},
        {0x2A, false, KEY_LEFTSHIFT}, {0x45, false, KEY_NUMLOCK},   {0x53, false, KEY_KPDOT},
        {0x57, false, KEY_F11},       {0x58, false, KEY_F12},       {0x76, false, KEY_F24},
        {0x56, false, KEY_102ND},     {0x7D, false, KEY_YEN},
        // The same codes after E0 are other keys: the arrows and the editing
        // block instead of the keypad, the right-hand modifiers.
        {0x48, false, KEY_KP8},       {0x48, true, KEY_UP},         {0x4B, true, KEY_LEFT},
        {0x53, true, KEY_DELETE},     {0x52, true, KEY_INSERT},     {0x1C, true, KEY_KPENTER},
        {0x1D, true, KEY_RIGHTCTRL},  {0x38, true, KEY_RIGHTALT},   {0x35, true, KEY_KPSLASH},
        {0x5B, true, KEY_LEFTMETA},   {0x20, true, KEY_MUTE},       {0x37, true, KEY_SYSRQ},
        // Num Lock as the system reports it, and control-break.
        {0x45, true, KEY_NUMLOCK},    {0x46, true, KEY_CANCEL},     {0x46, false, KEY_SCROLLLOCK},
        // Unknown: no key at all, a plain code only E0 defines, an extended
        // code no key sends, codes beyond the table.
        {0x00, false, 0},             {0x5B, false, 0},             {0x01, true, 0},
        {0x7F, false, 0},             {0x80, false, 0},             {0xE01D, false, 0},
        {0xFFFF, true, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LinuxKeyOfScanCode(c.scan, c.extended), c.key)
            << std::hex << "scan 0x" << c.scan << (c.extended ? " extended" : "");
    }
}

TEST(ScanCodeTableTest, ARecordNamesItsKeyByScanCodeOnlyWhenItSaysSo) {
    struct Case {
        const char* name;
        KeyboardInputFields key;
        std::uint16_t expected;
    };
    const Case cases[] = {
        {"virtual key", {0x41, 0x30, 0, 0, 0}, KEY_A},
        {"scan code wins over the virtual key", {0x41, 0x30, kKeyScanCode, 0, 0}, KEY_B},
        {"extended scan code", {0, 0x48, kKeyScanCode | kKeyExtended | kKeyUp, 0, 0}, KEY_UP},
        {"unknown scan code", {0x41, 0x7F, kKeyScanCode, 0, 0}, 0},
        {"a character is no key", {0, 0x41, kKeyUnicode, 0, 0}, 0},
        {"a character with the scan-code flag is still a character", {0, 0x1E, kKeyUnicode | kKeyScanCode, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LinuxKeyOfRecord(c.key), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace platform
