#include "platform/input/ScanCodeTable.h"

#include <linux/input-event-codes.h>

#include <array>

#include "platform/input/VirtualKeyTable.h"

namespace platform {
namespace {

constexpr std::size_t kCodes = 128;

struct ScanTables {
    std::array<std::uint16_t, kCodes> plain{};
    std::array<std::uint16_t, kCodes> extended{};
};

ScanTables BuildTables() {
    ScanTables t;
    // From Esc (0x01) to the keypad's dot (0x53) the kernel numbers its keys
    // as the scan codes of the PC keyboard.
    for (std::uint16_t scan = 0x01; scan <= 0x53; ++scan) {
        t.plain[scan] = scan;
    }
    const struct {
        std::uint16_t scan;
        std::uint16_t key;
    } plain[] = {
        {0x54, KEY_SYSRQ},  {0x56, KEY_102ND},    {0x57, KEY_F11},      {0x58, KEY_F12},
        {0x59, KEY_KPEQUAL}, {0x64, KEY_F13},     {0x65, KEY_F14},      {0x66, KEY_F15},
        {0x67, KEY_F16},    {0x68, KEY_F17},      {0x69, KEY_F18},      {0x6A, KEY_F19},
        {0x6B, KEY_F20},    {0x6C, KEY_F21},      {0x6D, KEY_F22},      {0x6E, KEY_F23},
        {0x70, KEY_KATAKANAHIRAGANA}, {0x71, KEY_HANJA}, {0x72, KEY_HANGEUL}, {0x73, KEY_RO},
        {0x76, KEY_F24},    {0x79, KEY_HENKAN},   {0x7B, KEY_MUHENKAN}, {0x7D, KEY_YEN},
        {0x7E, KEY_KPCOMMA},
    };
    for (const auto& entry : plain) {
        t.plain[entry.scan] = entry.key;
    }
    const struct {
        std::uint16_t scan;
        std::uint16_t key;
    } extended[] = {
        {0x10, KEY_PREVIOUSSONG}, {0x19, KEY_NEXTSONG}, {0x1C, KEY_KPENTER},  {0x1D, KEY_RIGHTCTRL},
        {0x20, KEY_MUTE},         {0x21, KEY_CALC},     {0x22, KEY_PLAYPAUSE}, {0x24, KEY_STOPCD},
        {0x2E, KEY_VOLUMEDOWN},   {0x30, KEY_VOLUMEUP}, {0x32, KEY_HOMEPAGE}, {0x35, KEY_KPSLASH},
        {0x37, KEY_SYSRQ},        {0x38, KEY_RIGHTALT},
        // Num Lock, and control-break (the virtual key "cancel").
        {0x45, KEY_NUMLOCK},      {0x46, KEY_CANCEL},
        {0x47, KEY_HOME},         {0x48, KEY_UP},
        {0x49, KEY_PAGEUP},       {0x4B, KEY_LEFT},     {0x4D, KEY_RIGHT},    {0x4F, KEY_END},
        {0x50, KEY_DOWN},         {0x51, KEY_PAGEDOWN}, {0x52, KEY_INSERT},   {0x53, KEY_DELETE},
        {0x5B, KEY_LEFTMETA},     {0x5C, KEY_RIGHTMETA}, {0x5D, KEY_COMPOSE}, {0x5E, KEY_POWER},
        {0x5F, KEY_SLEEP},        {0x63, KEY_WAKEUP},   {0x65, KEY_SEARCH},   {0x66, KEY_BOOKMARKS},
        {0x67, KEY_REFRESH},      {0x68, KEY_STOP},     {0x69, KEY_FORWARD},  {0x6A, KEY_BACK},
        {0x6B, KEY_COMPUTER},     {0x6C, KEY_MAIL},     {0x6D, KEY_MEDIA},
    };
    for (const auto& entry : extended) {
        t.extended[entry.scan] = entry.key;
    }
    return t;
}

const ScanTables& Tables() {
    static const ScanTables tables = BuildTables();
    return tables;
}

}  // namespace

std::uint16_t LinuxKeyOfScanCode(std::uint16_t scan, bool extended) {
    if (scan >= kCodes) {
        return 0;
    }
    return extended ? Tables().extended[scan] : Tables().plain[scan];
}

std::vector<std::uint16_t> ScanCodeKeys() {
    std::vector<std::uint16_t> keys;
    for (const auto* table : {&Tables().plain, &Tables().extended}) {
        for (std::uint16_t key : *table) {
            if (key != 0) {
                keys.push_back(key);
            }
        }
    }
    return keys;
}

std::uint16_t LinuxKeyOfRecord(const KeyboardInputFields& key) {
    if (key.dwFlags & kKeyUnicode) {
        return 0;
    }
    if (key.dwFlags & kKeyScanCode) {
        return LinuxKeyOfScanCode(key.wScan, (key.dwFlags & kKeyExtended) != 0);
    }
    return LinuxKeyOfVirtualKey(key.wVk);
}

}  // namespace platform
