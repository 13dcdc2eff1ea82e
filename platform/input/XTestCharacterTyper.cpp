#include "platform/input/XTestCharacterTyper.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/display/XErrorTrap.h"

namespace platform {
namespace {

// The keysym prefix of a Unicode character beyond Latin-1.
constexpr unsigned long kUnicodeKeysym = 0x01000000;

// A key code's keysyms, one per column of the map.
std::vector<KeySym> KeysymsOf(Display* d, KeyCode code, int& perCode) {
    KeySym* syms = XGetKeyboardMapping(d, code, 1, &perCode);
    std::vector<KeySym> list;
    if (syms != nullptr) {
        list.assign(syms, syms + perCode);
        XFree(syms);
    }
    return list;
}

// The highest key code that carries nothing and is not held down; 0 when there is none.
KeyCode SpareKeyCode(Display* d) {
    int low = 0;
    int high = 0;
    XDisplayKeycodes(d, &low, &high);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &perCode);
    if (map == nullptr) {
        return 0;
    }
    char held[32] = {};
    XQueryKeymap(d, held);
    KeyCode spare = 0;
    for (int code = high; code >= low && spare == 0; --code) {
        bool empty = !(held[code / 8] & (1 << (code % 8)));
        for (int column = 0; column < perCode && empty; ++column) {
            empty = map[(code - low) * perCode + column] == NoSymbol;
        }
        if (empty) {
            spare = static_cast<KeyCode>(code);
        }
    }
    XFree(map);
    return spare;
}

}  // namespace

std::unique_ptr<XTestCharacterTyper> XTestCharacterTyper::Open(const char* displayName, std::string& why,
                                                               Settle settle) {
    if (displayName == nullptr || *displayName == '\0') {
        why = "no X display to type on";
        return nullptr;
    }
    Display* display = XOpenDisplay(displayName);
    if (display == nullptr) {
        why = std::string("the X display ") + displayName + " cannot be opened";
        return nullptr;
    }
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        XCloseDisplay(display);
        why = "the X server has no XTEST extension";
        return nullptr;
    }
    if (!settle) {
        settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs)); };
    }
    return std::unique_ptr<XTestCharacterTyper>(new XTestCharacterTyper(display, std::move(settle)));
}

XTestCharacterTyper::XTestCharacterTyper(_XDisplay* display, Settle settle)
    : display_(display), settle_(std::move(settle)) {}

unsigned long XTestCharacterTyper::KeysymOf(char32_t character) {
    switch (character) {
    case 0x08:
        return XK_BackSpace;
    case 0x09:
        return XK_Tab;
    case 0x0A:
    case 0x0D:
        return XK_Return;
    case 0x1B:
        return XK_Escape;
    case 0x7F:
        return XK_Delete;
    default:
        break;
    }
    const bool control = character < 0x20 || (character >= 0x7F && character < 0xA0);
    const bool surrogate = character >= 0xD800 && character <= 0xDFFF;
    if (control || surrogate || character > 0x10FFFF) {
        return 0;
    }
    // Latin-1 characters are their own keysyms.
    return character < 0x100 ? character : (kUnicodeKeysym | character);
}

bool XTestCharacterTyper::Type(char32_t character, std::string& why) {
    const KeySym keysym = KeysymOf(character);
    if (keysym == 0) {
        why = "not a character that can be typed";
        return false;
    }
    std::lock_guard<std::mutex> guard(lock_);
    Display* d = display_.get();
    KeyCode spare = 0;
    int perCode = 0;
    std::vector<KeySym> before;
    bool pressed = false;
    {
        XErrorTrap trap(d);
        spare = SpareKeyCode(d);
        if (spare == 0) {
            why = "no spare key code in the keyboard map";
            return false;
        }
        before = KeysymsOf(d, spare, perCode);
        if (before.empty()) {
            why = "the keyboard map cannot be read";
            return false;
        }
        // Every column holds the keysym, so that neither Shift nor a letter's
        // case rule changes what the key types.
        std::vector<KeySym> bound(before.size(), keysym);
        XChangeKeyboardMapping(d, spare, perCode, bound.data(), 1);
        XSync(d, False);
        XTestFakeKeyEvent(d, spare, True, CurrentTime);
        XTestFakeKeyEvent(d, spare, False, CurrentTime);
        pressed = !trap.ErrorSeen();
    }
    // Other threads' X calls are not held up while the client reads the key.
    settle_();
    XErrorTrap trap(d);
    XChangeKeyboardMapping(d, spare, perCode, before.data(), 1);
    if (trap.ErrorSeen() || !pressed) {
        why = "the X server refused the key";
        return false;
    }
    return true;
}

}  // namespace platform
