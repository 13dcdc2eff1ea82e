#include "platform/input/XTestCharacterTyper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/display/XDisplayHandle.h"
#include "testing/PrivateXServer.h"

// Xlib's macros (None, Bool, Status) must come after the test framework.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace platform {
namespace {

TEST(XTestCharacterTyperTest, KeysymsOfCharacters) {
    const struct {
        char32_t character;
        unsigned long keysym;
    } cases[] = {
        {U'a', 'a'},       {U'é', XK_eacute},  {U'ÿ', XK_ydiaeresis}, {U'中', 0x01004E2D},
        {U'€', 0x010020AC}, {U'\U0001F600', 0x0101F600}, {U'\r', XK_Return}, {U'\n', XK_Return},
        {U'\t', XK_Tab},   {U'\b', XK_BackSpace}, {0x1B, XK_Escape},   {0x7F, XK_Delete},
        {0x01, 0},         {0x85, 0},         {0xD800, 0},           {0x110000, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XTestCharacterTyper::KeysymOf(c.character), c.keysym) << std::hex << "U+" << unsigned(c.character);
    }
}

TEST(XTestCharacterTyperTest, WithoutADisplayNothingIsTyped) {
    std::string why;
    EXPECT_EQ(XTestCharacterTyper::Open(nullptr, why), nullptr);
    EXPECT_EQ(why, "no X display to type on");
    EXPECT_EQ(XTestCharacterTyper::Open(":4093", why), nullptr);
    EXPECT_EQ(why, "the X display :4093 cannot be opened");
}

// The whole keyboard map of a display, one keysym per key code and column.
std::vector<KeySym> KeyboardMap(Display* d) {
    int low = 0;
    int high = 0;
    XDisplayKeycodes(d, &low, &high);
    int perCode = 0;
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &perCode);
    std::vector<KeySym> list(map, map + (high - low + 1) * perCode);
    XFree(map);
    return list;
}

// A focused window of its own X server that notes the keysym of every key
// pressed in it: as its client looks it up, and as the server's map has it
// at that moment.
class FocusedWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (server_.Name().empty()) GTEST_SKIP() << "no private X server (Xvfb) here";
        display_.reset(XOpenDisplay(server_.Name().c_str()));
        ASSERT_TRUE(display_);
        Display* d = display_.get();
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
        XSelectInput(d, window_, KeyPressMask | KeyReleaseMask);
        XMapWindow(d, window_);
        XSync(d, False);
        XSetInputFocus(d, window_, RevertToParent, CurrentTime);
        XSync(d, False);
    }

    // Reads the window's events until a key is released in it.
    void ReadKey() {
        Display* d = display_.get();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (XPending(d) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            XEvent event{};
            XNextEvent(d, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
            } else if (event.type == KeyPress) {
                seen_.push_back(XLookupKeysym(&event.xkey, 0));
                int perCode = 0;
                KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(event.xkey.keycode), 1, &perCode);
                onServer_.push_back(syms != nullptr ? syms[0] : NoSymbol);
                if (syms != nullptr) XFree(syms);
            } else if (event.type == KeyRelease) {
                return;
            }
        }
        ADD_FAILURE() << "no key reached the window";
    }

    testing_support::PrivateXServer server_;
    XDisplayHandle display_;
    Window window_ = 0;
    std::vector<KeySym> seen_;
    std::vector<KeySym> onServer_;
};

TEST_F(FocusedWindowTest, ACharacterOutsideTheKeyboardMapReachesTheFocusedWindowAndTheMapIsKept) {
    const std::vector<KeySym> before = KeyboardMap(display_.get());
    std::string why;
    auto typer = XTestCharacterTyper::Open(server_.Name().c_str(), why, [this] { ReadKey(); });
    ASSERT_NE(typer, nullptr) << why;
    const std::vector<KeySym> expected = {XK_eacute, 0x01004E2D, 0x0101F600, 'A'};
    for (char32_t character : {U'é', U'中', U'\U0001F600', U'A'}) {
        EXPECT_TRUE(typer->Type(character, why)) << why;
    }
    EXPECT_EQ(onServer_, expected) << "the key pressed carried the character while it was read";
    EXPECT_EQ(seen_, expected) << "the window's client read the character";
    EXPECT_EQ(KeyboardMap(display_.get()), before);
}

TEST_F(FocusedWindowTest, WithoutASpareKeyCodeACharacterIsRefusedAndTheMapIsKept) {
    Display* d = display_.get();
    const std::vector<KeySym> before = KeyboardMap(d);
    int low = 0;
    int high = 0;
    XDisplayKeycodes(d, &low, &high);
    const int perCode = static_cast<int>(before.size()) / (high - low + 1);
    std::vector<KeySym> full = before;
    for (KeySym& sym : full) {
        if (sym == NoSymbol) sym = XK_F35;
    }
    XChangeKeyboardMapping(d, low, perCode, full.data(), high - low + 1);
    XSync(d, False);
    // The server keeps the map in its own shape, which may differ from the one written.
    const std::vector<KeySym> filled = KeyboardMap(d);
    std::string why;
    auto typer = XTestCharacterTyper::Open(server_.Name().c_str(), why, [this] { ReadKey(); });
    ASSERT_NE(typer, nullptr) << why;
    EXPECT_FALSE(typer->Type(U'中', why));
    EXPECT_EQ(why, "no spare key code in the keyboard map");
    EXPECT_EQ(KeyboardMap(d), filled);
    EXPECT_FALSE(typer->Type(0x07, why)) << "a control character has no key";
    EXPECT_EQ(why, "not a character that can be typed");
    EXPECT_TRUE(seen_.empty());
}

}  // namespace
}  // namespace platform
