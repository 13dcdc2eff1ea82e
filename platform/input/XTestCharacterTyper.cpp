#include "platform/input/XTestCharacterTyper.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <vector>

#include "platform/display/XErrorTrap.h"

namespace platform {
namespace {

// The keysym prefix of a Unicode character beyond Latin-1.
constexpr unsigned long kUnicodeKeysym = 0x01000000;

// A key code's keysyms, one per column of the core map.
std::vector<KeySym> KeysymsOf(Display* d, KeyCode code) {
    int perCode = 0;
    KeySym* syms = XGetKeyboardMapping(d, code, 1, &perCode);
    std::vector<KeySym> list;
    if (syms != nullptr) {
        list.assign(syms, syms + perCode);
        XFree(syms);
    }
    return list;
}

// Whether the code carries `keysym` and nothing else: still this typist's binding.
bool Carries(Display* d, KeyCode code, KeySym keysym) {
    bool found = false;
    for (KeySym sym : KeysymsOf(d, code)) {
        if (sym == keysym) {
            found = true;
        } else if (sym != NoSymbol) {
            return false;
        }
    }
    return found;
}

void Empty(Display* d, KeyCode code) {
    std::vector<KeySym> none = KeysymsOf(d, code);
    std::fill(none.begin(), none.end(), static_cast<KeySym>(NoSymbol));
    if (!none.empty()) {
        XChangeKeyboardMapping(d, code, static_cast<int>(none.size()), none.data(), 1);
    }
}

// A key type whose levels the Lock modifier selects and which never leaves
// Lock to the client: the client then applies no capitalisation of its own.
// The keymap's ALPHABETIC type is one unless an option made it keep Lock.
int LockConsumingType(const XkbDescRec* xkb) {
    const XkbClientMapRec* map = xkb->map;
    const auto consumesLock = [map](int index) {
        const XkbKeyTypeRec& type = map->types[index];
        if (!(type.mods.mask & LockMask)) {
            return false;
        }
        for (int i = 0; type.preserve != nullptr && i < type.map_count; ++i) {
            if (type.preserve[i].mask & LockMask) {
                return false;
            }
        }
        return true;
    };
    if (map->num_types > XkbAlphabeticIndex && consumesLock(XkbAlphabeticIndex)) {
        return XkbAlphabeticIndex;
    }
    for (int i = 0; i < map->num_types; ++i) {
        if (consumesLock(i)) {
            return i;
        }
    }
    return XkbOneLevelIndex;
}

// Binds `keysym` to every level of the code's one group.
bool Bind(Display* d, KeyCode code, KeySym keysym) {
    XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (xkb == nullptr) {
        return false;
    }
    int types[XkbNumKbdGroups] = {LockConsumingType(xkb)};
    XkbMapChangesRec changes{};
    bool bound = XkbChangeTypesOfKey(xkb, code, 1, XkbGroup1Mask, types, &changes) == Success;
    if (bound) {
        KeySym* syms = XkbKeySymsPtr(xkb, code);
        std::fill(syms, syms + XkbKeyNumSyms(xkb, code), keysym);
        changes.changed |= XkbKeySymsMask;
        changes.first_key_sym = code;
        changes.num_key_syms = 1;
        bound = XkbChangeMap(d, xkb, &changes);
    }
    XkbFreeKeyboard(xkb, 0, True);
    return bound;
}

void PressWithXTest(Display* d, unsigned char code) {
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
}

}  // namespace

std::unique_ptr<XTestCharacterTyper> XTestCharacterTyper::Open(const char* displayName, std::string& why,
                                                               Clock& clock, KeyPresser press) {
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
    int opcode = 0;
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &eventBase, &errorBase, &major, &minor)) {
        XCloseDisplay(display);
        why = "the X server has no XKEYBOARD extension";
        return nullptr;
    }
    return std::unique_ptr<XTestCharacterTyper>(
        new XTestCharacterTyper(display, clock, press ? std::move(press) : PressWithXTest));
}

XTestCharacterTyper::XTestCharacterTyper(_XDisplay* display, Clock& clock, KeyPresser press)
    : display_(display), clock_(clock), press_(std::move(press)) {}

XTestCharacterTyper::~XTestCharacterTyper() {
    std::lock_guard<std::mutex> guard(lock_);
    if (bindings_.empty()) {
        return;
    }
    // The last character typed may still be on its way to a slow client.
    WaitForHold(bindings_.back());
    Display* d = display_.get();
    XErrorTrap trap(d);
    for (const Binding& binding : bindings_) {
        if (Carries(d, binding.code, binding.keysym)) {
            Empty(d, binding.code);
        }
    }
    XSync(d, True);
}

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
    Binding binding;
    if (!TakeCode(keysym, binding)) {
        why = "no spare key code in the keyboard map";
        return false;
    }
    Display* d = display_.get();
    XErrorTrap trap(d);
    const bool bound = binding.keysym == keysym || Bind(d, binding.code, keysym);
    if (bound) {
        press_(d, binding.code);
    }
    // Once the server has handled the key it has delivered it. The map
    // notices this connection gets meanwhile are of no use to it.
    XSync(d, True);
    // The code stays this typist's, with what it carries now, for the close to empty it.
    if (bound) {
        binding.keysym = keysym;
        binding.pressedMs = clock_.NowMs();
    }
    if (binding.keysym != 0) {
        bindings_.push_back(binding);
    }
    if (!bound || trap.ErrorSeen()) {
        why = "the X server refused the key";
        return false;
    }
    return true;
}

bool XTestCharacterTyper::TakeCode(unsigned long keysym, Binding& binding) {
    Display* d = display_.get();
    const auto same = std::find_if(bindings_.begin(), bindings_.end(),
                                   [keysym](const Binding& b) { return b.keysym == keysym; });
    if (same != bindings_.end()) {
        binding = *same;
        bindings_.erase(same);
        XErrorTrap trap(d);
        // Pressed again without a change of the map, unless someone else took the code.
        if (Carries(d, binding.code, keysym)) {
            return true;
        }
    }
    if (bindings_.size() < kMaxKeyCodes && FreshCode(binding)) {
        return true;
    }
    while (!bindings_.empty()) {
        binding = bindings_.front();
        bindings_.pop_front();
        WaitForHold(binding);
        XErrorTrap trap(d);
        if (Carries(d, binding.code, binding.keysym)) {
            return true;
        }
    }
    return FreshCode(binding);
}

// The highest key code that carries nothing, is not held down and is not one of ours.
bool XTestCharacterTyper::FreshCode(Binding& binding) {
    Display* d = display_.get();
    XErrorTrap trap(d);
    int low = 0;
    int high = 0;
    XDisplayKeycodes(d, &low, &high);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &perCode);
    if (map == nullptr) {
        return false;
    }
    char held[32] = {};
    XQueryKeymap(d, held);
    bool found = false;
    for (int code = high; code >= low && !found; --code) {
        bool spare = !(held[code / 8] & (1 << (code % 8))) &&
                     std::none_of(bindings_.begin(), bindings_.end(),
                                  [code](const Binding& b) { return b.code == code; });
        for (int column = 0; column < perCode && spare; ++column) {
            spare = map[(code - low) * perCode + column] == NoSymbol;
        }
        if (spare) {
            binding = Binding{static_cast<unsigned char>(code), 0, 0};
            found = true;
        }
    }
    XFree(map);
    return found;
}

void XTestCharacterTyper::WaitForHold(const Binding& binding) {
    const std::uint64_t held = clock_.NowMs() - binding.pressedMs;
    if (held < kHoldMs) {
        clock_.SleepMs(static_cast<std::uint32_t>(kHoldMs - held));
    }
}

}  // namespace platform
