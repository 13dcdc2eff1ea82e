#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/display/XDisplayHandle.h"
#include "platform/input/CharacterTyper.h"

namespace platform {

// Types a character on an X display the way no keyboard can: the character's
// keysym is bound to a key code that carries nothing, that key is pressed and
// released through the XTEST extension, and the key code is emptied again.
class XTestCharacterTyper final : public CharacterTyper {
public:
    // Waits while the focused client reads the key with its new meaning: it
    // looks the key up in the map as the map is when it reads the event.
    using Settle = std::function<void()>;
    static constexpr int kSettleMs = 50;

    // Null, with `why` filled, without a display or without XTEST there.
    static std::unique_ptr<XTestCharacterTyper> Open(const char* displayName, std::string& why,
                                                     Settle settle = nullptr);

    bool Type(char32_t character, std::string& why) override;

    // The keysym that stands for a character; 0 for a code point that is no
    // character one could type.
    static unsigned long KeysymOf(char32_t character);

private:
    XTestCharacterTyper(_XDisplay* display, Settle settle);

    std::mutex lock_;
    XDisplayHandle display_;
    Settle settle_;
};

}  // namespace platform
