#include "platform/input/DesktopInputSink.h"

#include <cstdio>

#include "platform/input/ScanCodeTable.h"
#include "platform/input/XTestCharacterTyper.h"

namespace platform {
namespace {

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

}  // namespace

DesktopInputSink::DesktopInputSink(std::unique_ptr<InputSink> devices, std::unique_ptr<CharacterTyper> characters,
                                   Log log)
    : devices_(std::move(devices)), characters_(std::move(characters)), log_(std::move(log)) {}

void DesktopInputSink::SendInput(const InputRecord& record) {
    if (record.type == kInputKeyboard && (record.ki.dwFlags & kKeyUnicode)) {
        // The character is typed whole at its key-down; its key-up has nothing left to do.
        if (!(record.ki.dwFlags & kKeyUp)) {
            std::lock_guard<std::mutex> guard(lock_);
            TypeUnit(static_cast<char16_t>(record.ki.wScan));
        }
        return;
    }
    if (record.type == kInputKeyboard && LinuxKeyOfRecord(record.ki) == 0) {
        std::lock_guard<std::mutex> guard(lock_);
        RefuseKey(record.ki);
        return;
    }
    devices_->SendInput(record);
}

void DesktopInputSink::TypeUnit(char16_t unit) {
    const char16_t high = highSurrogate_;
    highSurrogate_ = 0;
    if (IsHighSurrogate(unit)) {
        highSurrogate_ = unit;
        if (high != 0) {
            RefuseCharacter(high, "half of a character without its other half");
        }
        return;
    }
    char32_t character = unit;
    if (IsLowSurrogate(unit)) {
        if (high == 0) {
            RefuseCharacter(unit, "half of a character without its other half");
            return;
        }
        character = 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (unit - 0xDC00);
    } else if (high != 0) {
        RefuseCharacter(high, "half of a character without its other half");
    }
    std::string why;
    if (!characters_->Type(character, why)) {
        RefuseCharacter(character, why);
    }
}

void DesktopInputSink::RefuseKey(const KeyboardInputFields& key) {
    const bool byScanCode = (key.dwFlags & kKeyScanCode) != 0;
    bool& logged = byScanCode ? scanCodeRefusalLogged_ : virtualKeyRefusalLogged_;
    if (logged) {
        return;
    }
    logged = true;
    if (byScanCode) {
        const bool extended = (key.dwFlags & kKeyExtended) != 0;
        log_("key by scan code " + std::string(extended ? "E0 " : "") + "0x" + Hex(key.wScan, 2) +
             " refused: no key has that scan code (later refusals are not logged)");
    } else {
        log_("key by virtual key 0x" + Hex(key.wVk, 2) +
             " refused: no key has that virtual-key code (later refusals are not logged)");
    }
}

void DesktopInputSink::RefuseCharacter(char32_t character, const std::string& why) {
    if (characterRefusalLogged_) {
        return;
    }
    characterRefusalLogged_ = true;
    log_("key by character U+" + Hex(static_cast<unsigned>(character), 4) + " refused: " + why +
         " (later refusals are not logged)");
}

std::unique_ptr<InputSink> MakeDesktopInputSink(const std::string& uinputPath, const char* displayName,
                                                DesktopInputSink::Log log, DroppingInputSink::Notice notice) {
    std::unique_ptr<InputSink> devices = MakeInputSink(uinputPath, std::move(notice));
    std::string why;
    std::unique_ptr<CharacterTyper> characters = XTestCharacterTyper::Open(displayName, why);
    if (!characters) {
        characters = std::make_unique<NoCharacterTyper>(why);
    }
    return std::make_unique<DesktopInputSink>(std::move(devices), std::move(characters), std::move(log));
}

}  // namespace platform
