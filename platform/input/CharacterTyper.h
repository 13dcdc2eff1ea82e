#pragma once

#include <string>

namespace platform {

// Types characters that no key of the keyboard device carries.
class CharacterTyper {
public:
    virtual ~CharacterTyper() = default;
    // Types one character (a Unicode code point) into the focused window;
    // false, with `why` filled, when it cannot be typed.
    virtual bool Type(char32_t character, std::string& why) = 0;
};

// A desktop on which nothing can be typed, for the reason given.
class NoCharacterTyper final : public CharacterTyper {
public:
    explicit NoCharacterTyper(std::string reason) : reason_(std::move(reason)) {}
    bool Type(char32_t, std::string& why) override {
        why = reason_;
        return false;
    }

private:
    std::string reason_;
};

}  // namespace platform
