#include <gtest/gtest.h>
// After gtest: Xlib's macros clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/DisplayChanges.h"
#include "platform/display/XDisplayHandle.h"
#include "testing/ChildProcess.h"
#include "testing/ScopedVariable.h"
#include "testing/WaitUntil.h"

namespace platform {
namespace {

using testing_support::WaitUntil;

TEST(XRandRDisplayChangesTest, WithoutADisplayThereIsNoSourceAndALogLine) {
    testing_support::ScopedVariable display("DISPLAY", "");
    std::vector<std::string> log;
    EXPECT_EQ(OpenXRandRDisplayChanges([&](const std::string& line) { log.push_back(line); }), nullptr);
    EXPECT_EQ(log, std::vector<std::string>{"no display: display changes are not watched\n"});
}

// A new screen size on an X server of this test alone (the shared one must
// keep its size for the other tests' windows).
TEST(XRandRDisplayChangesTest, AScreenSizeChangeIsReported) {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb to run a private X server";
    testing_support::ChildOptions options;
    options.program = "/usr/bin/Xvfb";
    options.args = {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"};
    testing_support::ChildProcess server(options);
    std::string number = server.ReadOutputUntil("\n", std::chrono::seconds(30));
    if (number.empty() || number.back() != '\n') GTEST_SKIP() << "the private X server did not start";
    number.pop_back();
    testing_support::ScopedVariable variable("DISPLAY", ":" + number);
    std::vector<std::string> log;
    auto changes = OpenXRandRDisplayChanges([&](const std::string& line) { log.push_back(line); });
    ASSERT_NE(changes, nullptr) << (log.empty() ? "" : log.front());
    std::atomic<int> calls{0};
    changes->Start([&] { ++calls; });

    XDisplayHandle display(XOpenDisplay((":" + number).c_str()));
    ASSERT_TRUE(display);
    const Window root = DefaultRootWindow(display.get());
    XRRScreenResources* resources = XRRGetScreenResources(display.get(), root);
    ASSERT_NE(resources, nullptr);
    ASSERT_GE(resources->ncrtc, 1);
    // The screen may only shrink once no CRTC shows beyond its new size.
    XRRSetCrtcConfig(display.get(), resources, resources->crtcs[0], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
    XRRFreeScreenResources(resources);
    XRRSetScreenSize(display.get(), root, 1024, 768, 270, 203);
    XSync(display.get(), False);
    EXPECT_TRUE(WaitUntil([&] { return calls > 0; }));
    EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace platform
