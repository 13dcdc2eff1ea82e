#include "platform/input/XTestCharacterTyper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/FakeClock.h"
#include "platform/display/XDisplayHandle.h"
#include "platform/thread/ThreadName.h"
#include "testing/PrivateXServer.h"
#include "testing/WaitUntil.h"

// Xlib's macros (None, Bool, Status) must come after the test framework.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace platform {
namespace {

using testing_support::WaitUntil;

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

// Gives every key code that carries nothing a keysym, but `leave` of them.
void FillKeyboardMap(Display* d, int leave) {
    std::vector<KeySym> map = KeyboardMap(d);
    int low = 0;
    int high = 0;
    XDisplayKeycodes(d, &low, &high);
    const int perCode = static_cast<int>(map.size()) / (high - low + 1);
    for (int code = low; code <= high; ++code) {
        KeySym* syms = &map[static_cast<std::size_t>((code - low) * perCode)];
        const bool empty = std::all_of(syms, syms + perCode, [](KeySym s) { return s == NoSymbol; });
        if (empty && leave > 0) {
            --leave;
        } else if (empty) {
            syms[0] = XK_F35;
        }
    }
    XChangeKeyboardMapping(d, low, perCode, map.data(), high - low + 1);
    XSync(d, False);
}

// An application with the input focus, as a toolkit reads its keys: it
// follows the map notices, looks each key up with the modifiers and locks of
// the moment, and takes its time over each event. It notes what it read and
// what the server's map held for the key while it read it.
class FocusedClient {
public:
    explicit FocusedClient(const std::string& displayName) : display_(XOpenDisplay(displayName.c_str())) {
        if (!display_) return;
        Display* d = display_.get();
        // A toolkit reads the keyboard map at its start, and from then on hears of every change.
        int low = 0;
        int high = 0;
        XDisplayKeycodes(d, &low, &high);
        XkbKeycodeToKeysym(d, static_cast<KeyCode>(low), 0, 0);
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
        XSelectInput(d, window_, KeyPressMask | KeyReleaseMask);
        XMapWindow(d, window_);
        XSync(d, False);
        XSetInputFocus(d, window_, RevertToParent, CurrentTime);
        XSync(d, False);
    }
    ~FocusedClient() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
    }

    bool Valid() const { return window_ != 0; }

    void Start(std::chrono::milliseconds perEvent) {
        reader_ = std::thread([this, perEvent] {
            NameCurrentThread("focused-client");
            Read(perEvent);
        });
    }

    // Waits until `count` keys were read.
    bool Received(std::size_t count) {
        return WaitUntil([&] {
            std::lock_guard<std::mutex> guard(lock_);
            return seen_.size() >= count;
        });
    }
    std::vector<KeySym> Seen() {
        std::lock_guard<std::mutex> guard(lock_);
        return seen_;
    }
    std::vector<KeySym> OnServer() {
        std::lock_guard<std::mutex> guard(lock_);
        return onServer_;
    }
    std::vector<KeyCode> Codes() {
        std::lock_guard<std::mutex> guard(lock_);
        return codes_;
    }

private:
    void Read(std::chrono::milliseconds perEvent) {
        Display* d = display_.get();
        while (!stop_) {
            if (XPending(d) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            XEvent event{};
            XNextEvent(d, &event);
            std::this_thread::sleep_for(perEvent);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
            } else if (event.type == KeyPress) {
                char text[16];
                KeySym keysym = NoSymbol;
                XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
                int perCode = 0;
                KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(event.xkey.keycode), 1, &perCode);
                std::lock_guard<std::mutex> guard(lock_);
                seen_.push_back(keysym);
                codes_.push_back(static_cast<KeyCode>(event.xkey.keycode));
                onServer_.push_back(syms != nullptr ? syms[0] : NoSymbol);
                if (syms != nullptr) XFree(syms);
            }
        }
    }

    XDisplayHandle display_;
    Window window_ = 0;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<KeySym> seen_;
    std::vector<KeySym> onServer_;
    std::vector<KeyCode> codes_;
};

// Lets the clock move by itself again when it leaves, before a typist closes.
struct AutoAdvanceAgain {
    FakeClock& clock;
    ~AutoAdvanceAgain() { clock.SetAutoAdvance(true); }
};

class XTestCharacterTyperOnADisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (server_.Name().empty()) GTEST_SKIP() << "no private X server (Xvfb) here";
        display_.reset(XOpenDisplay(server_.Name().c_str()));
        ASSERT_TRUE(display_);
        client_ = std::make_unique<FocusedClient>(server_.Name());
        ASSERT_TRUE(client_->Valid());
        clock_.SetAutoAdvance(true);
    }

    std::unique_ptr<XTestCharacterTyper> OpenTyper(XTestCharacterTyper::KeyPresser press = {}) {
        std::string why;
        auto typer = XTestCharacterTyper::Open(server_.Name().c_str(), why, clock_, std::move(press));
        EXPECT_NE(typer, nullptr) << why;
        return typer;
    }

    void Type(XTestCharacterTyper& typer, const std::u32string& text) {
        std::string why;
        for (char32_t character : text) EXPECT_TRUE(typer.Type(character, why)) << why;
    }

    static std::vector<KeySym> Keysyms(const std::u32string& text) {
        std::vector<KeySym> keysyms;
        for (char32_t character : text) keysyms.push_back(XTestCharacterTyper::KeysymOf(character));
        return keysyms;
    }

    testing_support::PrivateXServer server_;
    XDisplayHandle display_;
    FakeClock clock_;
    std::unique_ptr<FocusedClient> client_;
};

TEST_F(XTestCharacterTyperOnADisplayTest, EveryCharacterReachesAFastAndASlowClientAndTheMapIsKept) {
    const std::vector<KeySym> before = KeyboardMap(display_.get());
    const struct {
        const char* name;
        std::u32string text;
        std::chrono::milliseconds perEvent;
    } rows[] = {
        {"characters outside the keyboard map, one of them twice", U"é中\U0001F600Aé", std::chrono::milliseconds(0)},
        {"a client that takes 15 ms per event", U"àáâãäå", std::chrono::milliseconds(15)},
    };
    for (const auto& row : rows) {
        client_ = std::make_unique<FocusedClient>(server_.Name());
        client_->Start(row.perEvent);
        auto typer = OpenTyper();
        ASSERT_NE(typer, nullptr);
        const std::uint64_t start = clock_.NowMs();
        Type(*typer, row.text);
        EXPECT_EQ(clock_.NowMs(), start) << row.name << ": no character waits for a key code";
        ASSERT_TRUE(client_->Received(row.text.size())) << row.name;
        EXPECT_EQ(client_->Seen(), Keysyms(row.text)) << row.name << ": the window's client read each character";
        EXPECT_EQ(client_->OnServer(), Keysyms(row.text))
            << row.name << ": the key pressed carried the character while it was read";
        typer.reset();
        EXPECT_EQ(KeyboardMap(display_.get()), before) << row.name << ": the typist empties its key codes when it closes";
    }
}

TEST_F(XTestCharacterTyperOnADisplayTest, LockModifiersChangeNothingThatIsTyped) {
    Display* d = display_.get();
    const std::u32string text = U"aéAß\u00FF";
    const struct {
        const char* name;
        unsigned locks;
    } rows[] = {
        {"Caps Lock", LockMask},
        {"Num Lock", Mod2Mask},
        {"Caps Lock and Num Lock", LockMask | Mod2Mask},
    };
    client_->Start(std::chrono::milliseconds(0));
    auto typer = OpenTyper();
    ASSERT_NE(typer, nullptr);
    std::vector<KeySym> expected;
    for (const auto& row : rows) {
        XkbLockModifiers(d, XkbUseCoreKbd, LockMask | Mod2Mask, row.locks);
        XSync(d, False);
        Type(*typer, text);
        const std::vector<KeySym> keysyms = Keysyms(text);
        expected.insert(expected.end(), keysyms.begin(), keysyms.end());
        ASSERT_TRUE(client_->Received(expected.size())) << row.name;
        EXPECT_EQ(client_->Seen(), expected) << row.name;
        XkbStateRec state{};
        XkbGetState(d, XkbUseCoreKbd, &state);
        EXPECT_EQ(state.locked_mods & (LockMask | Mod2Mask), row.locks) << row.name << ": the user's locks stay";
    }
}

TEST_F(XTestCharacterTyperOnADisplayTest, TwoCharactersWithin50MsArriveAndAKeyCodeWaitsOutItsHold) {
    Display* d = display_.get();
    client_->Start(std::chrono::milliseconds(0));
    auto typer = OpenTyper();
    ASSERT_NE(typer, nullptr);
    std::string why;
    const std::uint64_t start = clock_.NowMs();
    ASSERT_TRUE(typer->Type(U'x', why)) << why;
    clock_.AdvanceMs(20);
    ASSERT_TRUE(typer->Type(U'y', why)) << why;
    EXPECT_EQ(clock_.NowMs(), start + 20) << "with spare key codes enough, the second character does not wait";
    ASSERT_TRUE(client_->Received(2));

    // One key code left: the next character waits until the last one has held its code long enough.
    typer.reset();
    FillKeyboardMap(d, 1);
    typer = OpenTyper();
    ASSERT_NE(typer, nullptr);
    const AutoAdvanceAgain again{clock_};
    clock_.SetAutoAdvance(false);
    ASSERT_TRUE(typer->Type(U'p', why)) << why;
    clock_.AdvanceMs(20);
    std::atomic<bool> typed{false};
    std::thread second([&] {
        std::string secondWhy;
        typed = typer->Type(U'q', secondWhy);
    });
    EXPECT_TRUE(WaitUntil([&] { return clock_.Sleepers() == 1; }));
    EXPECT_TRUE(client_->Received(3));
    EXPECT_FALSE(typed);
    const KeyCode code = client_->Codes().back();
    int perCode = 0;
    KeySym* syms = XGetKeyboardMapping(d, code, 1, &perCode);
    EXPECT_EQ(syms[0], static_cast<KeySym>('p')) << "the code keeps its character while it is held";
    XFree(syms);
    clock_.AdvanceMs(XTestCharacterTyper::kHoldMs - 20);
    second.join();
    EXPECT_TRUE(typed);
    ASSERT_TRUE(client_->Received(4));
    EXPECT_EQ(client_->Seen(), (std::vector<KeySym>{'x', 'y', 'p', 'q'}));
    EXPECT_EQ(client_->OnServer(), (std::vector<KeySym>{'x', 'y', 'p', 'q'}));
}

TEST_F(XTestCharacterTyperOnADisplayTest, AKeyCodeSomeoneElseRebindsIsLeftToThem) {
    Display* d = display_.get();
    const std::vector<KeySym> before = KeyboardMap(d);
    client_->Start(std::chrono::milliseconds(0));
    auto typer = OpenTyper();
    ASSERT_NE(typer, nullptr);
    Type(*typer, U"xy");
    ASSERT_TRUE(client_->Received(2));
    const KeyCode taken = client_->Codes().front();
    KeySym other[7] = {XK_F35, NoSymbol, NoSymbol, NoSymbol, NoSymbol, NoSymbol, NoSymbol};
    int perCode = 0;
    XFree(XGetKeyboardMapping(d, taken, 1, &perCode));
    ASSERT_LE(perCode, 7);
    XChangeKeyboardMapping(d, taken, perCode, other, 1);
    XSync(d, False);
    Type(*typer, U"x");
    ASSERT_TRUE(client_->Received(3));
    EXPECT_EQ(client_->Seen(), (std::vector<KeySym>{'x', 'y', 'x'}));
    int perCodeNow = 0;
    KeySym* syms = XGetKeyboardMapping(d, taken, 1, &perCodeNow);
    EXPECT_EQ(syms[0], static_cast<KeySym>(XK_F35));
    XFree(syms);
    typer.reset();
    XChangeKeyboardMapping(d, taken, perCode, std::vector<KeySym>(perCode, NoSymbol).data(), 1);
    EXPECT_EQ(KeyboardMap(d), before) << "the typist emptied its own codes and no other";
}

// A code the typist bound stays its own when the server refuses the key press,
// so that the close empties it: whether the code was spare or carried the
// typist's character before.
TEST_F(XTestCharacterTyperOnADisplayTest, ACodeWhoseKeyPressIsRefusedIsEmptiedAtTheClose) {
    Display* d = display_.get();
    bool refuse = false;
    // A refused press is one of key code 0, which no keyboard has.
    const auto press = [&refuse](Display* display, unsigned char code) {
        const unsigned char pressed = refuse ? 0 : code;
        XTestFakeKeyEvent(display, pressed, True, CurrentTime);
        XTestFakeKeyEvent(display, pressed, False, CurrentTime);
    };
    const struct {
        const char* name;
        std::u32string typedBefore;  // with one spare code only, when not empty
    } rows[] = {
        {"a spare code", U""},
        {"the code of the character before", U"x"},
    };
    for (const auto& row : rows) {
        if (!row.typedBefore.empty()) FillKeyboardMap(d, 1);
        const std::vector<KeySym> before = KeyboardMap(d);
        auto typer = OpenTyper(press);
        ASSERT_NE(typer, nullptr);
        refuse = false;
        Type(*typer, row.typedBefore);
        refuse = true;
        std::string why;
        EXPECT_FALSE(typer->Type(U'é', why)) << row.name;
        EXPECT_EQ(why, "the X server refused the key") << row.name;
        typer.reset();
        EXPECT_EQ(KeyboardMap(d), before) << row.name << ": the typist empties the code it bound";
    }
}

TEST_F(XTestCharacterTyperOnADisplayTest, WithoutASpareKeyCodeACharacterIsRefusedAndTheMapIsKept) {
    Display* d = display_.get();
    FillKeyboardMap(d, 0);
    // The server keeps the map in its own shape, which may differ from the one written.
    const std::vector<KeySym> filled = KeyboardMap(d);
    client_->Start(std::chrono::milliseconds(0));
    auto typer = OpenTyper();
    ASSERT_NE(typer, nullptr);
    std::string why;
    EXPECT_FALSE(typer->Type(U'中', why));
    EXPECT_EQ(why, "no spare key code in the keyboard map");
    EXPECT_FALSE(typer->Type(0x07, why)) << "a control character has no key";
    EXPECT_EQ(why, "not a character that can be typed");
    typer.reset();
    EXPECT_EQ(KeyboardMap(d), filled);
    EXPECT_TRUE(client_->Seen().empty());
}

}  // namespace
}  // namespace platform
