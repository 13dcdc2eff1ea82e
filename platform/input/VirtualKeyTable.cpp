#include "platform/input/VirtualKeyTable.h"

#include <linux/input-event-codes.h>

#include <array>

namespace platform {
namespace {

struct KeyEntry {
    std::uint16_t linuxKey = 0;
    std::uint16_t scan = 0;
};

using KeyTable = std::array<KeyEntry, 256>;

KeyTable BuildTable() {
    KeyTable t{};
    auto set = [&t](unsigned vk, std::uint16_t key, std::uint16_t scan) { t[vk] = KeyEntry{key, scan}; };
    // Control-break: X desktops call the key Cancel, as the virtual key is named.
    set(0x03, KEY_CANCEL, 0x46);
    set(0x08, KEY_BACKSPACE, 0x0E);
    set(0x09, KEY_TAB, 0x0F);
    set(0x0C, KEY_CLEAR, 0x4C);
    set(0x0D, KEY_ENTER, 0x1C);
    set(0x10, KEY_LEFTSHIFT, 0x2A);
    set(0x11, KEY_LEFTCTRL, 0x1D);
    set(0x12, KEY_LEFTALT, 0x38);
    set(0x13, KEY_PAUSE, 0x45);
    set(0x14, KEY_CAPSLOCK, 0x3A);
    set(0x15, KEY_KATAKANAHIRAGANA, 0x70);
    set(0x19, KEY_HANJA, 0x71);
    set(0x1B, KEY_ESC, 0x01);
    set(0x1C, KEY_HENKAN, 0x79);
    set(0x1D, KEY_MUHENKAN, 0x7B);
    set(0x20, KEY_SPACE, 0x39);
    set(0x21, KEY_PAGEUP, 0x49);
    set(0x22, KEY_PAGEDOWN, 0x51);
    set(0x23, KEY_END, 0x4F);
    set(0x24, KEY_HOME, 0x47);
    set(0x25, KEY_LEFT, 0x4B);
    set(0x26, KEY_UP, 0x48);
    set(0x27, KEY_RIGHT, 0x4D);
    set(0x28, KEY_DOWN, 0x50);
    set(0x29, KEY_SELECT, 0);
    set(0x2A, KEY_PRINT, 0);
    set(0x2C, KEY_SYSRQ, 0x54);
    set(0x2D, KEY_INSERT, 0x52);
    set(0x2E, KEY_DELETE, 0x53);
    set(0x2F, KEY_HELP, 0x63);
    // Digits 0..9 and letters A..Z.
    const std::uint16_t digits[10] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
    const std::uint16_t digitScans[10] = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
    for (unsigned i = 0; i < 10; ++i) {
        set(0x30 + i, digits[i], digitScans[i]);
    }
    const std::uint16_t letters[26] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                       KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                       KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
    const std::uint16_t letterScans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                           0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                           0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    for (unsigned i = 0; i < 26; ++i) {
        set(0x41 + i, letters[i], letterScans[i]);
    }
    set(0x5B, KEY_LEFTMETA, 0x5B);
    set(0x5C, KEY_RIGHTMETA, 0x5C);
    set(0x5D, KEY_COMPOSE, 0x5D);
    set(0x5F, KEY_SLEEP, 0x5F);
    const std::uint16_t pad[10] = {KEY_KP0, KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4,
                                   KEY_KP5, KEY_KP6, KEY_KP7, KEY_KP8, KEY_KP9};
    const std::uint16_t padScans[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
    for (unsigned i = 0; i < 10; ++i) {
        set(0x60 + i, pad[i], padScans[i]);
    }
    set(0x6A, KEY_KPASTERISK, 0x37);
    set(0x6B, KEY_KPPLUS, 0x4E);
    set(0x6C, KEY_KPCOMMA, 0);
    set(0x6D, KEY_KPMINUS, 0x4A);
    set(0x6E, KEY_KPDOT, 0x53);
    set(0x6F, KEY_KPSLASH, 0x35);
    const std::uint16_t fkeys[24] = {KEY_F1,  KEY_F2,  KEY_F3,  KEY_F4,  KEY_F5,  KEY_F6,  KEY_F7,  KEY_F8,
                                     KEY_F9,  KEY_F10, KEY_F11, KEY_F12, KEY_F13, KEY_F14, KEY_F15, KEY_F16,
                                     KEY_F17, KEY_F18, KEY_F19, KEY_F20, KEY_F21, KEY_F22, KEY_F23, KEY_F24};
    const std::uint16_t fscans[24] = {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x57, 0x58,
                                      0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x76};
    for (unsigned i = 0; i < 24; ++i) {
        set(0x70 + i, fkeys[i], fscans[i]);
    }
    set(0x90, KEY_NUMLOCK, 0x45);
    set(0x91, KEY_SCROLLLOCK, 0x46);
    // The equals key of the numeric keypad of NEC keyboards.
    set(0x92, KEY_KPEQUAL, 0);
    set(0xA0, KEY_LEFTSHIFT, 0x2A);
    set(0xA1, KEY_RIGHTSHIFT, 0x36);
    set(0xA2, KEY_LEFTCTRL, 0x1D);
    set(0xA3, KEY_RIGHTCTRL, 0x1D);
    set(0xA4, KEY_LEFTALT, 0x38);
    set(0xA5, KEY_RIGHTALT, 0x38);
    set(0xA6, KEY_BACK, 0);
    set(0xA7, KEY_FORWARD, 0);
    set(0xA8, KEY_REFRESH, 0);
    set(0xA9, KEY_STOP, 0);
    set(0xAA, KEY_SEARCH, 0);
    set(0xAB, KEY_BOOKMARKS, 0);
    set(0xAC, KEY_HOMEPAGE, 0);
    set(0xAD, KEY_MUTE, 0);
    set(0xAE, KEY_VOLUMEDOWN, 0);
    set(0xAF, KEY_VOLUMEUP, 0);
    set(0xB0, KEY_NEXTSONG, 0);
    set(0xB1, KEY_PREVIOUSSONG, 0);
    set(0xB2, KEY_STOPCD, 0);
    set(0xB3, KEY_PLAYPAUSE, 0);
    set(0xB4, KEY_MAIL, 0);
    set(0xB5, KEY_MEDIA, 0);
    set(0xB6, KEY_COMPUTER, 0);
    set(0xB7, KEY_CALC, 0);
    set(0xBA, KEY_SEMICOLON, 0x27);
    set(0xBB, KEY_EQUAL, 0x0D);
    set(0xBC, KEY_COMMA, 0x33);
    set(0xBD, KEY_MINUS, 0x0C);
    set(0xBE, KEY_DOT, 0x34);
    set(0xBF, KEY_SLASH, 0x35);
    set(0xC0, KEY_GRAVE, 0x29);
    set(0xDB, KEY_LEFTBRACE, 0x1A);
    set(0xDC, KEY_BACKSLASH, 0x2B);
    set(0xDD, KEY_RIGHTBRACE, 0x1B);
    set(0xDE, KEY_APOSTROPHE, 0x28);
    set(0xE2, KEY_102ND, 0x56);
    return t;
}

const KeyTable& Table() {
    static const KeyTable table = BuildTable();
    return table;
}

}  // namespace

std::uint16_t LinuxKeyOfVirtualKey(std::uint16_t vk) {
    return vk < Table().size() ? Table()[vk].linuxKey : 0;
}

std::uint16_t ScanCodeOfVirtualKey(std::uint16_t vk) {
    return vk < Table().size() ? Table()[vk].scan : 0;
}

}  // namespace platform
