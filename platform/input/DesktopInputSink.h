#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/input/CharacterTyper.h"
#include "platform/input/InputSink.h"

namespace platform {

// The desktop's synthetic input: keys by character go to the character
// typist, everything else to the virtual devices. What neither can carry (a
// character that cannot be typed, a scan code or a virtual key that names no
// key) is refused, and the first refusal of each kind is logged.
class DesktopInputSink final : public InputSink {
public:
    using Log = std::function<void(const std::string& line)>;

    DesktopInputSink(std::unique_ptr<InputSink> devices, std::unique_ptr<CharacterTyper> characters, Log log);

    void SendInput(const InputRecord& record) override;

private:
    void TypeUnit(char16_t unit);
    void RefuseKey(const KeyboardInputFields& key);
    void RefuseCharacter(char32_t character, const std::string& why);

    std::unique_ptr<InputSink> devices_;
    std::unique_ptr<CharacterTyper> characters_;
    Log log_;
    std::mutex lock_;
    // The first half of a character beyond 16 bits, until its second half comes.
    char16_t highSurrogate_ = 0;
    bool characterRefusalLogged_ = false;
    bool scanCodeRefusalLogged_ = false;
    bool virtualKeyRefusalLogged_ = false;
};

// Virtual devices as MakeInputSink makes them (`notice` gets the reason when
// input first has nowhere to go), with characters typed on the X display
// `displayName` (none: characters are refused).
std::unique_ptr<InputSink> MakeDesktopInputSink(const std::string& uinputPath, const char* displayName,
                                                DesktopInputSink::Log log, DroppingInputSink::Notice notice);

}  // namespace platform
