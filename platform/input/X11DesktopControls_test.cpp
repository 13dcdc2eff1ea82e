#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/display/XErrorTrap.h"
#include "platform/input/X11CursorControl.h"
#include "platform/input/X11PointerSettings.h"
#include "platform/input/X11WindowControl.h"

// Xlib's macros (None, Bool, Status) must come after the test framework.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace platform {
namespace {

class X11DesktopControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = std::getenv("DISPLAY");
        display_ = name_ ? XOpenDisplay(name_) : nullptr;
        if (display_ == nullptr) {
            GTEST_SKIP() << "no X server";
        }
    }
    void TearDown() override {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }

    const char* name_ = nullptr;
    Display* display_ = nullptr;
};

TEST_F(X11DesktopControlsTest, PlacesShowsAndHidesAWindow) {
    const Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 40, 30, 200, 100, 0, 0, 0);
    XMapWindow(display_, window);
    XSync(display_, False);
    auto control = X11WindowControl::Open(name_);
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->MoveAndShow(window, 60, 70));
    XSync(display_, False);
    const auto rect = control->Rect(window);
    ASSERT_TRUE(rect);
    EXPECT_EQ(rect->width, 200);
    EXPECT_EQ(rect->height, 100);
    int x = rect->x + 5;
    int y = rect->y + 6;
    ASSERT_TRUE(control->ScreenToClient(window, x, y));
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
    EXPECT_TRUE(control->Show(window, false));
    EXPECT_FALSE(control->IsVisible(window));
    EXPECT_FALSE(control->SendMessage(window, 274, 0, 0, 400)) << "system command 0 has no counterpart";
    EXPECT_GT(control->FullScreenArea().width, 0);
    XDestroyWindow(display_, window);
    XSync(display_, False);
    EXPECT_FALSE(control->Rect(window)) << "a window that is gone has no rectangle";
}

TEST_F(X11DesktopControlsTest, PointerAccelerationIsRestoredExactly) {
    auto pointer = X11PointerSettings::Open(name_);
    ASSERT_NE(pointer, nullptr);
    const auto before = pointer->ReadAcceleration();
    ASSERT_TRUE(before);
    ASSERT_TRUE(pointer->WriteAcceleration({0, 0, 0}));
    const auto off = pointer->ReadAcceleration();
    ASSERT_TRUE(off);
    EXPECT_EQ((*off)[0], (*off)[1]) << "no acceleration";
    ASSERT_TRUE(pointer->WriteAcceleration(*before));
    EXPECT_EQ(pointer->ReadAcceleration(), before);
    EXPECT_EQ(pointer->ReadSpeed(), 10);
}

// The server keeps a hide count per connection and refuses a show where
// nothing is hidden, so a show of the test's own on the control's connection
// tells whether the pointer is hidden there.
bool ShowSucceeds(Display* connection) {
    XErrorTrap trap(connection);
    XFixesShowCursor(connection, DefaultRootWindow(connection));
    return !trap.ErrorSeen();
}

TEST_F(X11DesktopControlsTest, CursorHidesOnceAndRestoresWhatItHid) {
    Display* connection = XOpenDisplay(name_);
    ASSERT_NE(connection, nullptr);
    int eventBase = 0;
    int errorBase = 0;
    int major = 4;
    int minor = 0;
    if (!XFixesQueryExtension(connection, &eventBase, &errorBase) ||
        !XFixesQueryVersion(connection, &major, &minor) || major < 4) {
        XCloseDisplay(connection);
        GTEST_SKIP() << "the server cannot hide the cursor";
    }
    X11CursorControl cursor(connection);  // closes the connection when it goes
    {
        XErrorTrap trap(connection);
        cursor.RestoreSystemCursors();  // nothing hidden: no show is sent
        EXPECT_FALSE(trap.ErrorSeen());
    }
    EXPECT_FALSE(ShowSucceeds(connection)) << "hidden before any hide";

    cursor.HideSystemCursors();
    cursor.HideSystemCursors();
    cursor.RestoreSystemCursors();
    EXPECT_FALSE(ShowSucceeds(connection)) << "two hides must hide once, and the restore show it again";

    cursor.HideSystemCursors();
    EXPECT_TRUE(ShowSucceeds(connection)) << "the hide did not reach the server";
}

}  // namespace
}  // namespace platform
