#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock/Clock.h"
#include "platform/display/XDisplayHandle.h"
#include "platform/input/CharacterTyper.h"

namespace platform {

// Types a character on an X display the way no keyboard can: the character's
// keysym is bound to a key code that carries nothing, and that key is pressed
// and released through the XTEST extension.
//
// A client looks a key up in the keyboard map as the map is when it reads the
// event, which may be long after the server delivered it. So the typist takes
// several spare key codes in turn and rebinds a code only when it comes round
// again and has kept its character for kHoldMs. The codes are emptied again
// when the typist closes.
//
// Every level of a bound key carries the character and its key type consumes
// the Lock modifier, so neither Shift nor Caps Lock, Shift Lock or Num Lock
// changes what arrives.
class XTestCharacterTyper final : public CharacterTyper {
public:
    static constexpr std::uint32_t kHoldMs = 1000;
    static constexpr std::size_t kMaxKeyCodes = 8;

    // Presses and releases a bound key code; the server may refuse it.
    using KeyPresser = std::function<void(_XDisplay* display, unsigned char code)>;

    // Null, with `why` filled, without a display or without XTEST or XKEYBOARD
    // there. Keys are pressed through XTEST unless `press` is given.
    static std::unique_ptr<XTestCharacterTyper> Open(const char* displayName, std::string& why,
                                                     Clock& clock = SystemClock(), KeyPresser press = {});
    ~XTestCharacterTyper() override;
    XTestCharacterTyper(const XTestCharacterTyper&) = delete;
    XTestCharacterTyper& operator=(const XTestCharacterTyper&) = delete;

    bool Type(char32_t character, std::string& why) override;

    // The keysym that stands for a character; 0 for a code point that is no
    // character one could type.
    static unsigned long KeysymOf(char32_t character);

private:
    struct Binding {
        unsigned char code = 0;
        unsigned long keysym = 0;
        std::uint64_t pressedMs = 0;
    };

    XTestCharacterTyper(_XDisplay* display, Clock& clock, KeyPresser press);

    // A code for `keysym`: one that carries it already, a fresh spare one, or
    // the one that comes round next once its hold is over. False when there is none.
    bool TakeCode(unsigned long keysym, Binding& binding);
    bool FreshCode(Binding& binding);
    void WaitForHold(const Binding& binding);

    std::mutex lock_;
    XDisplayHandle display_;
    Clock& clock_;
    const KeyPresser press_;
    // The codes this typist bound, in the order they come round.
    std::deque<Binding> bindings_;
};

}  // namespace platform
