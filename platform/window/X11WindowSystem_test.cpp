/*
 * Checks both ways a window system comes up: display names that give no usable server must yield
 * the EmptyWindowSystem, which reports an empty desktop yet echoes cursor moves, and a reachable X
 * server, where the test builds a top-level window through its own connection and checks that
 * X11WindowSystem finds it by class, title, position and PID, reads its fixed size as no maximise
 * box, and loses it once destroyed.
 */
#include "platform/window/X11WindowSystem.h"

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "platform/window/EmptyWindowSystem.h"

// Xlib's macros (None, Bool, Status) must come after the test framework.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace platform {
namespace {

TEST(WindowSystemTest, WithoutADisplayTheDesktopIsEmpty) {
    // Null, empty and the name ":4093" must each fall back to the empty implementation.
    for (const char* name : {static_cast<const char*>(nullptr), "", ":4093"}) {
        std::unique_ptr<WindowSystem> system = MakeWindowSystem(name);
        ASSERT_NE(dynamic_cast<EmptyWindowSystem*>(system.get()), nullptr);
        EXPECT_EQ(system->WindowAt(10, 10), 0u);
        EXPECT_EQ(system->ForegroundWindow(), 0u);
        EXPECT_EQ(system->FindWindow("NativeHWNDHost", "Charm Bar"), 0u);
        EXPECT_EQ(system->Taskbar().state, 0u);
        EXPECT_FALSE(system->Style(1).has_value());
        EXPECT_FALSE(system->ProcessId(1).has_value());
        int x = -1;
        int y = -1;
        // The empty system reports back the last position set.
        EXPECT_TRUE(system->SetCursorPosition(30, 40));
        EXPECT_TRUE(system->CursorPosition(x, y));
        EXPECT_EQ(x, 30);
        EXPECT_EQ(y, 40);
    }
}

// Runs only where an X server is reachable; creates its own top-level window.
TEST(X11WindowSystemTest, FindsItsOwnWindow) {
    // The same name serves the system and the test's own connection; a null DISPLAY makes Open
    // return null and the test skips.
    const char* name = std::getenv("DISPLAY");
    auto system = X11WindowSystem::Open(name);
    if (!system) {
        GTEST_SKIP() << "no X display";
    }
    // A separate connection creates the window, so it is another client's window to the system
    // under test.
    XDisplayHandle display(XOpenDisplay(name));
    ASSERT_NE(display, nullptr);
    Display* d = display.get();
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 120, 300, 200, 0, 0, 0);
    // res_name then res_class; FindWindow compares only the class.
    XClassHint hint{const_cast<char*>("kxtest"), const_cast<char*>("KxTestClass")};
    XSetClassHint(d, window, &hint);
    // Sets WM_NAME, which Title reads when _NET_WM_NAME is not a UTF-8 string.
    XStoreName(d, window, "kx test window");
    // Xlib takes format-32 property data as an array of long, hence unsigned long.
    const unsigned long pid = 4242;
    XChangeProperty(d, window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    // Equal minimum and maximum make the size fixed, so the hint fallback in Style leaves out
    // kStyleMaximizeBox.
    XSizeHints fixed{};
    fixed.flags = PMinSize | PMaxSize;
    fixed.min_width = fixed.max_width = 300;
    fixed.min_height = fixed.max_height = 200;
    XSetWMNormalHints(d, window, &fixed);
    XMapRaised(d, window);
    // Waits until the server has processed the window, its properties and mapping before the other
    // connection queries them.
    XSync(d, False);

    // A window manager may move the window; find where it is now.
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(d, window, &attributes));
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);

    EXPECT_EQ(system->FindWindow("KxTestClass", "kx test window"), window);
    EXPECT_EQ(system->FindWindow("KxTestClass", "another title"), 0u);
    // A point 10 pixels inside the window's top-left corner, in root coordinates.
    EXPECT_EQ(system->WindowAt(x + 10, y + 10), window);
    EXPECT_EQ(system->ProcessId(window), 4242);
    EXPECT_TRUE(system->IsEnabled(window));
    const auto style = system->Style(window);
    ASSERT_TRUE(style.has_value());
    EXPECT_EQ(style->style & kStyleMaximizeBox, 0u);
    // After destruction the id is unknown to the server, so Style and IsEnabled must both fail.
    XDestroyWindow(d, window);
    XSync(d, False);
    EXPECT_FALSE(system->Style(window).has_value());
    EXPECT_FALSE(system->IsEnabled(window));

    // Warps the real pointer; reading it back checks the root-relative coordinates.
    EXPECT_TRUE(system->SetCursorPosition(17, 23));
    int cx = 0;
    int cy = 0;
    ASSERT_TRUE(system->CursorPosition(cx, cy));
    EXPECT_EQ(cx, 17);
    EXPECT_EQ(cy, 23);
}

}  // namespace
}  // namespace platform
