#include "platform/window/X11WindowMessages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/display/XDisplayHandle.h"
#include "platform/display/XErrorTrap.h"
#include "platform/input/X11WindowControl.h"
#include "platform/window/X11DisplayPower.h"
#include "platform/window/X11Ewmh.h"
#include "platform/window/X11WindowSystem.h"
#include "platform/window/WindowActivation.h"
#include "testing/PrivateXServer.h"
#include "testing/XScreenSaverState.h"

// Xlib's macros (None, Bool, Status) must come after the test framework.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/dpms.h>

namespace platform {
namespace {

namespace m = window_message;

constexpr int kLeft = 100;
constexpr int kTop = 80;
constexpr int kWidth = 300;
constexpr int kHeight = 200;

// Windows of an X server of this test alone: messages change their state and
// the input focus, which the other tests' windows must not feel.
class X11WindowMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (server_.Name().empty()) GTEST_SKIP() << "no private X server (Xvfb) here";
        display_.reset(XOpenDisplay(server_.Name().c_str()));
        ASSERT_TRUE(display_);
        control_ = X11WindowControl::Open(server_.Name().c_str(), [this](const std::string& line) {
            log_.push_back(line);
        });
        ASSERT_NE(control_, nullptr);
    }

    // A mapped top-level window that takes the close request and notes its input.
    Window MakeWindow(int x = kLeft, int y = kTop) {
        Display* d = display_.get();
        const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, kWidth, kHeight, 0, 0, 0);
        Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(d, window, &deleteWindow, 1);
        XSelectInput(d, window,
                     KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                         ExposureMask | StructureNotifyMask);
        XMapWindow(d, window);
        XSync(d, False);
        return window;
    }

    bool Send(Window window, std::uint32_t message, std::int64_t wParam = 0, std::int64_t lParam = 0) {
        const bool sent = control_->SendMessage(window, message, wParam, lParam, 400);
        XSync(display_.get(), False);
        return sent;
    }

    // The next event of one of the types on the test's connection; type 0 when none came.
    XEvent Next(std::initializer_list<int> types) {
        Display* d = display_.get();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        XEvent event{};
        while (std::chrono::steady_clock::now() < deadline) {
            if (XPending(d) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                XSync(d, False);
                continue;
            }
            XNextEvent(d, &event);
            for (int type : types) {
                if (event.type == type) return event;
            }
        }
        event.type = 0;
        return event;
    }

    // Drops every event that arrived so far.
    void Drain() {
        Display* d = display_.get();
        XSync(d, False);
        XEvent event;
        while (XPending(d) > 0) XNextEvent(d, &event);
    }

    int MapState(Window window) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_.get(), window, &attributes);
        return attributes.map_state;
    }
    XWindowAttributes Attributes(Window window) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_.get(), window, &attributes);
        return attributes;
    }
    // Whether `window` is the top-most child of the root.
    bool OnTop(Window window) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        XQueryTree(display_.get(), DefaultRootWindow(display_.get()), &root, &parent, &children, &count);
        const bool top = count > 0 && children[count - 1] == window;
        if (children != nullptr) XFree(children);
        return top;
    }
    Window Focus() {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_.get(), &focus, &revert);
        return focus;
    }

    testing_support::PrivateXServer server_;
    XDisplayHandle display_;
    std::unique_ptr<X11WindowControl> control_;
    std::vector<std::string> log_;
};

TEST_F(X11WindowMessagesTest, WithoutAWindowManagerEachMessageDoesWhatItsRowSays) {
    const Window window = MakeWindow();
    const Window other = MakeWindow(kLeft + 50, kTop + 50);
    const auto behindTheOther = [&] {
        XRaiseWindow(display_.get(), other);
        XSync(display_.get(), False);
    };
    const struct {
        const char* name;
        std::uint32_t message;
        std::int64_t wParam;
        std::function<bool()> done;
        std::function<void()> before = nullptr;
    } rows[] = {
        {"minimise", m::kSysCommand, m::kScMinimize, [&] { return MapState(window) == IsUnmapped; }},
        {"restore from the icon", m::kSysCommand, m::kScRestore, [&] { return MapState(window) == IsViewable; }},
        {"maximise", m::kSysCommand, m::kScMaximize | 0x2,
         [&] {
             const XWindowAttributes a = Attributes(window);
             return a.x == 0 && a.y == 0 && a.width == 1280 && a.height == 1024;
         }},
        {"restore the size", m::kSysCommand, m::kScRestore,
         [&] {
             const XWindowAttributes a = Attributes(window);
             return a.x == kLeft && a.y == kTop && a.width == kWidth && a.height == kHeight;
         }},
        {"hide", m::kShowWindow, 0, [&] { return MapState(window) == IsUnmapped; }},
        {"show raised", m::kShowWindow, 1, [&] { return MapState(window) == IsViewable && OnTop(window); },
         behindTheOther},
        {"activate", m::kActivate, 1, [&] { return OnTop(window) && Focus() == window; }, behindTheOther},
    };
    for (const auto& row : rows) {
        if (row.before) {
            row.before();
            ASSERT_FALSE(OnTop(window)) << row.name;
        }
        EXPECT_TRUE(Send(window, row.message, row.wParam)) << row.name;
        EXPECT_TRUE(row.done()) << row.name;
    }
    EXPECT_TRUE(log_.empty());
}

TEST_F(X11WindowMessagesTest, ClosePaintKeysAndTheMouseReachTheWindowAtItsOwnCoordinates) {
    const Window window = MakeWindow();
    Display* d = display_.get();
    Drain();
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
    for (std::int64_t wParam : {std::int64_t{0}, m::kScClose}) {
        ASSERT_TRUE(Send(window, wParam == 0 ? m::kClose : m::kSysCommand, wParam));
        const XEvent close = Next({ClientMessage});
        EXPECT_EQ(close.xclient.message_type, protocols);
        EXPECT_EQ(static_cast<Atom>(close.xclient.data.l[0]), deleteWindow);
    }
    ASSERT_TRUE(Send(window, m::kPaint));
    const XEvent expose = Next({Expose});
    EXPECT_EQ(expose.xexpose.window, window);
    EXPECT_EQ(expose.xexpose.width, kWidth);

    ASSERT_TRUE(Send(window, m::kKeyDown, 0x41, 0x001E0001));
    const XEvent press = Next({KeyPress});
    EXPECT_EQ(press.xkey.keycode, 30u + 8u) << "the evdev key code of A";
    ASSERT_TRUE(Send(window, m::kKeyUp, 0x41));
    EXPECT_EQ(Next({KeyRelease}).xkey.keycode, 38u);

    const std::int64_t at = (34 << 16) | 12;
    const struct {
        const char* name;
        std::uint32_t message;
        std::int64_t wParam;
        int type;
        unsigned button;
        unsigned state;
    } mouse[] = {
        {"move with the left button down", m::kMouseMove, m::kMkLButton | m::kMkShift, MotionNotify, 0,
         Button1Mask | ShiftMask},
        {"left down", m::kLButtonDown, m::kMkLButton | m::kMkControl, ButtonPress, 1, ControlMask},
        {"left double click", m::kLButtonDblClk, m::kMkLButton, ButtonPress, 1, 0},
        {"left up", m::kLButtonUp, 0, ButtonRelease, 1, Button1Mask},
        {"right down", m::kRButtonDown, m::kMkRButton, ButtonPress, 3, 0},
        {"right up", m::kRButtonUp, 0, ButtonRelease, 3, Button3Mask},
        {"middle down", m::kMButtonDown, m::kMkMButton, ButtonPress, 2, 0},
        {"middle up", m::kMButtonUp, 0, ButtonRelease, 2, Button2Mask},
        {"side button 2 down", m::kXButtonDown, 2 << 16, ButtonPress, 9, 0},
    };
    for (const auto& row : mouse) {
        ASSERT_TRUE(Send(window, row.message, row.wParam, at)) << row.name;
        const XEvent event = Next({row.type});
        ASSERT_EQ(event.type, row.type) << row.name;
        EXPECT_EQ(event.xbutton.window, window) << row.name;
        EXPECT_EQ(event.xbutton.x, 12) << row.name;
        EXPECT_EQ(event.xbutton.y, 34) << row.name;
        EXPECT_EQ(event.xbutton.x_root, kLeft + 12) << row.name;
        EXPECT_EQ(event.xbutton.y_root, kTop + 34) << row.name;
        EXPECT_EQ(event.xbutton.state, row.state) << row.name;
        if (row.type != MotionNotify) {
            EXPECT_EQ(event.xbutton.button, row.button) << row.name;
        }
    }

    // The wheel and the scroll messages click the scroll buttons.
    const struct {
        const char* name;
        std::uint32_t message;
        std::int64_t wParam;
        std::vector<unsigned> buttons;
    } scrolls[] = {
        {"two notches towards the user", m::kMouseWheel, static_cast<std::int64_t>(static_cast<std::uint16_t>(-240)) << 16,
         {5, 5}},
        {"part of a notch away", m::kMouseWheel, 60 << 16, {4}},
        {"a line up", m::kVScroll, m::kSbLineUp, {4}},
        {"a line right", m::kHScroll, m::kSbLineDown, {7}},
    };
    for (const auto& row : scrolls) {
        Drain();
        ASSERT_TRUE(Send(window, row.message, row.wParam, at)) << row.name;
        std::vector<unsigned> clicked;
        for (std::size_t i = 0; i < row.buttons.size(); ++i) {
            const XEvent down = Next({ButtonPress});
            const XEvent up = Next({ButtonRelease});
            EXPECT_EQ(down.xbutton.button, up.xbutton.button) << row.name;
            clicked.push_back(down.xbutton.button);
        }
        EXPECT_EQ(clicked, row.buttons) << row.name;
    }
    EXPECT_TRUE(Send(window, m::kVScroll, m::kSbEndScroll)) << "the end of a scroll has nothing to do";
    EXPECT_TRUE(log_.empty());
}

TEST_F(X11WindowMessagesTest, MessagesWithoutACounterpartAreRefusedAndLoggedOnceEach) {
    const Window window = MakeWindow();
    const struct {
        std::uint32_t message;
        std::int64_t wParam;
        const char* line;
        std::int64_t lParam = 0;
    } rows[] = {
        {m::kPower, 1, "window message wm_power has no counterpart on X: refused (logged once)"},
        {m::kEnable, 1, "window message wm_enable has no counterpart on X: refused (logged once)"},
        {m::kCancelMode, 0, "window message wm_cancelmode has no counterpart on X: refused (logged once)"},
        {m::kSize, 2, "window message wm_size has no counterpart on X: refused (logged once)"},
        {m::kSysCommand, 0xF100, "window message wm_syscommand 0xF100 has no counterpart on X: refused (logged once)"},
        {m::kSysCommand, m::kScMonitorPower,
         "window message wm_syscommand sc_monitorpower with lParam 5 has no counterpart on X: refused (logged once)", 5},
        {m::kVScroll, 2,
         "window message wm_vscroll with scroll code 2 (only lines have a scroll button) has no counterpart on X: "
         "refused (logged once)"},
        {m::kActivate, m::kWaInactive, "window message wm_activate with wa_inactive has no counterpart on X: refused "
                                       "(logged once)"},
        {m::kKeyDown, 0x07, "window message wm_keydown of virtual key 7 has no counterpart on X: refused (logged once)"},
    };
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        EXPECT_FALSE(Send(window, row.message, row.wParam, row.lParam)) << row.line;
        EXPECT_FALSE(Send(window, row.message, row.wParam, row.lParam)) << row.line;
        expected.push_back(row.line);
    }
    EXPECT_EQ(log_, expected);
    EXPECT_EQ(MapState(window), IsViewable);
    EXPECT_FALSE(Send(0, m::kClose)) << "no window";
}

TEST_F(X11WindowMessagesTest, ABroadcastReachesEveryTopLevelWindow) {
    const Window first = MakeWindow();
    const Window second = MakeWindow(kLeft + 400, kTop);
    EXPECT_TRUE(control_->BroadcastMessage(m::kSysCommand, m::kScMinimize, 0));
    XSync(display_.get(), False);
    EXPECT_EQ(MapState(first), IsUnmapped);
    EXPECT_EQ(MapState(second), IsUnmapped);

    const Window third = MakeWindow();
    EXPECT_FALSE(control_->BroadcastMessage(m::kPower, 1, 0));
    EXPECT_FALSE(control_->BroadcastMessage(m::kPower, 1, 0));
    EXPECT_EQ(log_, std::vector<std::string>{"window message wm_power has no counterpart on X: refused (logged once)"});
    EXPECT_EQ(MapState(third), IsViewable);
}

// What a window manager that ended leaves on the root: its check names a
// window that is gone, and its lists name the windows of its time only.
TEST_F(X11WindowMessagesTest, ListsLeftByAWindowManagerThatEndedHideNoWindow) {
    Display* d = display_.get();
    const Window root = DefaultRootWindow(d);
    const auto setWindows = [d](Window on, const char* name, std::vector<Window> windows) {
        XChangeProperty(d, on, XInternAtom(d, name, False), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(windows.data()), static_cast<int>(windows.size()));
    };
    const Window check = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
    setWindows(check, "_NET_SUPPORTING_WM_CHECK", {check});
    setWindows(root, "_NET_SUPPORTING_WM_CHECK", {check});
    XDestroyWindow(d, check);
    const Window before = MakeWindow(kLeft + 400, kTop);
    for (const char* list : {"_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING"}) setWindows(root, list, {before});
    XSync(d, False);
    {
        XErrorTrap trap(d);
        ASSERT_FALSE(x11::WindowManagerRuns(d));
    }

    const Window window = MakeWindow();
    const std::unique_ptr<X11WindowSystem> system = X11WindowSystem::Open(server_.Name().c_str());
    ASSERT_NE(system, nullptr);
    const WindowId touched = system->WindowAt(kLeft + 10, kTop + 10);
    EXPECT_EQ(touched, window) << "the window under the touch";
    Drain();
    ASSERT_TRUE(Send(touched, m::kSysCommand, m::kScClose));
    const XEvent close = Next({ClientMessage});
    EXPECT_EQ(close.xclient.window, window);
    EXPECT_EQ(static_cast<Atom>(close.xclient.data.l[0]), XInternAtom(d, "WM_DELETE_WINDOW", False));

    EXPECT_TRUE(control_->BroadcastMessage(m::kSysCommand, m::kScMinimize, 0));
    XSync(d, False);
    EXPECT_EQ(MapState(before), IsUnmapped);
    EXPECT_EQ(MapState(window), IsUnmapped) << "a window opened since is a top-level window too";
}

// A window manager of the test's own: it names itself on the root and reads
// the requests sent there, which is all a client can see of one.
class StandInWindowManager {
public:
    explicit StandInWindowManager(Display* d) : display_(d) {
        check_ = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
        const Atom name = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
        for (Window window : {DefaultRootWindow(d), check_}) {
            XChangeProperty(d, window, name, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&check_), 1);
        }
        XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
        XSync(d, False);
    }
    // Names the requests it carries out.
    void Supports(std::initializer_list<const char*> hints) {
        std::vector<Atom> atoms;
        for (const char* hint : hints) atoms.push_back(XInternAtom(display_, hint, False));
        XChangeProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_SUPPORTED", False), XA_ATOM,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(atoms.data()),
                        static_cast<int>(atoms.size()));
        XSync(display_, False);
    }
    // The next request sent to the root; message_type None when none came.
    XClientMessageEvent TakeRequest() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (XPending(display_) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                XSync(display_, False);
                continue;
            }
            XEvent event{};
            XNextEvent(display_, &event);
            if (event.type == ClientMessage) return event.xclient;
        }
        XClientMessageEvent none{};
        none.message_type = None;
        return none;
    }

private:
    Display* display_;
    Window check_ = 0;
};

TEST_F(X11WindowMessagesTest, UnderAWindowManagerTheMessagesBecomeItsRequests) {
    const Window window = MakeWindow();
    Display* d = display_.get();
    StandInWindowManager manager(d);
    const auto atom = [d](const char* name) { return static_cast<long>(XInternAtom(d, name, False)); };
    const long vertical = atom("_NET_WM_STATE_MAXIMIZED_VERT");
    const long horizontal = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    const struct {
        const char* name;
        std::uint32_t message;
        std::int64_t wParam;
        const char* request;
        std::vector<long> data;  // the items to compare, from the first
    } rows[] = {
        {"minimise", m::kSysCommand, m::kScMinimize, "WM_CHANGE_STATE", {IconicState}},
        {"hide", m::kShowWindow, 0, "WM_CHANGE_STATE", {IconicState}},
        {"maximise", m::kSysCommand, m::kScMaximize, "_NET_WM_STATE", {1, vertical, horizontal, 2}},
        {"restore", m::kSysCommand, m::kScRestore, "_NET_WM_STATE", {0, vertical, horizontal, 2}},
        {"activate", m::kActivate, 2, "_NET_ACTIVE_WINDOW", {2}},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(Send(window, row.message, row.wParam)) << row.name;
        const XClientMessageEvent request = manager.TakeRequest();
        EXPECT_EQ(static_cast<long>(request.message_type), atom(row.request)) << row.name;
        EXPECT_EQ(request.window, window) << row.name;
        for (std::size_t i = 0; i < row.data.size(); ++i) EXPECT_EQ(request.data.l[i], row.data[i]) << row.name << i;
    }
    EXPECT_EQ(MapState(window), IsViewable) << "the requests are the window manager's to carry out";

    ASSERT_TRUE(Send(window, m::kSysCommand, m::kScClose));
    const unsigned long after = x11::ServerTime(d);
    const XClientMessageEvent close = manager.TakeRequest();
    EXPECT_EQ(static_cast<long>(close.message_type), atom("_NET_CLOSE_WINDOW"));
    EXPECT_EQ(close.window, window);
    EXPECT_EQ(close.data.l[1], 2) << "on the user's word";
    EXPECT_LE(static_cast<unsigned long>(close.data.l[0]), after);
}

TEST_F(X11WindowMessagesTest, AnOwnWindowIsActivatedAtTheUsersLastInput) {
    const Window window = MakeWindow();
    Display* d = display_.get();
    EXPECT_TRUE(ActivateWindow(server_.Name().c_str(), window));
    XSync(d, False);
    EXPECT_EQ(Focus(), window) << "without a window manager the window takes the focus itself";
    EXPECT_TRUE(OnTop(window));

    StandInWindowManager manager(d);
    const unsigned long before = x11::ServerTime(d);
    // The user's input: a pointer move.
    XTestFakeRelativeMotionEvent(d, 5, 5, CurrentTime);
    XSync(d, False);
    const unsigned long input = x11::ServerTime(d);
    EXPECT_TRUE(ActivateWindow(server_.Name().c_str(), window));
    const XClientMessageEvent request = manager.TakeRequest();
    EXPECT_EQ(static_cast<long>(request.message_type), static_cast<long>(XInternAtom(d, "_NET_ACTIVE_WINDOW", False)));
    EXPECT_EQ(request.window, window);
    EXPECT_EQ(request.data.l[0], 1) << "an application asking for its own window";
    // The idle time is read a round trip after the time now: a millisecond or two may fall between.
    constexpr unsigned long kSlackMs = 10;
    const auto time = static_cast<unsigned long>(request.data.l[1]);
    EXPECT_GE(time + kSlackMs, before);
    EXPECT_LE(time, input);
    EXPECT_FALSE(ActivateWindow(server_.Name().c_str(), 0));
    EXPECT_FALSE(ActivateWindow(nullptr, window));
}

// The display's power level; -1 where the server has no power management.
int PowerLevel(Display* d) {
    int opcode = 0;
    int eventBase = 0;
    int errorBase = 0;
    CARD16 level = 0;
    BOOL enabled = False;
    if (!XQueryExtension(d, "DPMS", &opcode, &eventBase, &errorBase) || !DPMSCapable(d) ||
        !DPMSInfo(d, &level, &enabled)) {
        return -1;
    }
    return enabled ? level : DPMSModeOn;
}

// Where the server has power management: found off, it is off again after
// "off" and "on", and after "off" and the end of the window controls.
TEST_F(X11WindowMessagesTest, PowerManagementFoundOffIsOffAfterOnAndAtTheEnd) {
    Display* d = display_.get();
    if (PowerLevel(d) < 0) GTEST_SKIP() << "the private X server has no DPMS";
    const Window window = MakeWindow();
    const auto enabled = [d] { return X11DisplayPower(d).Enabled() == true; };
    DPMSDisable(d);
    XSync(d, False);
    ASSERT_TRUE(Send(window, m::kSysCommand, m::kScMonitorPower, m::kMonitorOff));
    EXPECT_EQ(PowerLevel(d), DPMSModeOff);
    ASSERT_TRUE(Send(window, m::kSysCommand, m::kScMonitorPower, m::kMonitorOn));
    EXPECT_FALSE(enabled());
    ASSERT_TRUE(Send(window, m::kSysCommand, m::kScMonitorPower, m::kMonitorOff));
    control_.reset();
    EXPECT_FALSE(enabled());
    EXPECT_EQ(PowerLevel(d), DPMSModeOn);
}

TEST_F(X11WindowMessagesTest, MoveSizeScreenSaverAndMonitorPowerWithAndWithoutAWindowManager) {
    const Window window = MakeWindow();
    Display* d = display_.get();
    const bool hasPower = PowerLevel(d) >= 0;
    const std::string moveLine =
        "window message wm_syscommand sc_move needs a window manager that moves and sizes windows "
        "(_NET_WM_MOVERESIZE): refused (logged once)";
    const std::string sizeLine =
        "window message wm_syscommand sc_size needs a window manager that moves and sizes windows "
        "(_NET_WM_MOVERESIZE): refused (logged once)";
    const std::string powerLine =
        "window message wm_syscommand sc_monitorpower needs the display's DPMS extension: refused (logged once)";
    // Screen saver and monitor power are the server's own, with or without a window manager.
    const auto saverAndPower = [&](const char* setting) {
        XForceScreenSaver(d, ScreenSaverReset);
        XSync(d, False);
        ASSERT_FALSE(testing_support::ScreenSaverShows(d)) << setting;
        EXPECT_TRUE(Send(window, m::kSysCommand, m::kScScreenSave)) << setting;
        EXPECT_TRUE(testing_support::ScreenSaverShows(d)) << setting;
        XForceScreenSaver(d, ScreenSaverReset);
        const struct {
            std::int64_t lParam;
            int level;
        } levels[] = {{m::kMonitorOff, DPMSModeOff}, {m::kMonitorLowPower, DPMSModeStandby}, {m::kMonitorOn, DPMSModeOn}};
        for (const auto& row : levels) {
            EXPECT_EQ(Send(window, m::kSysCommand, m::kScMonitorPower, row.lParam), hasPower) << setting << row.lParam;
            if (hasPower) {
                EXPECT_EQ(PowerLevel(d), row.level) << setting << row.lParam;
            }
        }
    };

    saverAndPower("without a window manager");
    for (std::int64_t command : {m::kScMove, m::kScSize, m::kScMove}) {
        EXPECT_FALSE(Send(window, m::kSysCommand, command)) << "without a window manager";
    }
    std::vector<std::string> expected = {moveLine, sizeLine};
    if (!hasPower) expected.insert(expected.begin(), powerLine);
    EXPECT_EQ(log_, expected);

    StandInWindowManager manager(d);
    EXPECT_FALSE(Send(window, m::kSysCommand, m::kScSize)) << "a window manager that does not offer the request";
    manager.Supports({"_NET_WM_STATE", "_NET_WM_MOVERESIZE"});
    const long request = static_cast<long>(XInternAtom(d, "_NET_WM_MOVERESIZE", False));
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, kLeft + 7, kTop + 9);
    XSync(d, False);
    const struct {
        const char* name;
        std::int64_t wParam;
        long direction;
    } rows[] = {{"move", m::kScMove | 0x2, 10}, {"size", m::kScSize, 9}};
    for (const auto& row : rows) {
        ASSERT_TRUE(Send(window, m::kSysCommand, row.wParam)) << row.name;
        const XClientMessageEvent sent = manager.TakeRequest();
        EXPECT_EQ(static_cast<long>(sent.message_type), request) << row.name;
        EXPECT_EQ(sent.window, window) << row.name;
        EXPECT_EQ(sent.data.l[0], kLeft + 7) << row.name << ": where the pointer is";
        EXPECT_EQ(sent.data.l[1], kTop + 9) << row.name;
        EXPECT_EQ(sent.data.l[2], row.direction) << row.name << ": driven by the keyboard";
        EXPECT_EQ(sent.data.l[3], 0) << row.name << ": no button";
        EXPECT_EQ(sent.data.l[4], 2) << row.name << ": on the user's word";
    }
    saverAndPower("with a window manager");
    EXPECT_EQ(log_, expected) << "each refusal is logged once";
}

}  // namespace
}  // namespace platform
