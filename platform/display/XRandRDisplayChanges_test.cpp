#include <gtest/gtest.h>
// After gtest: Xlib's macros clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/DisplayChanges.h"
#include "platform/display/XDisplayHandle.h"
#include "testing/PrivateXServer.h"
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
    testing_support::PrivateXServer server;
    if (server.Name().empty()) GTEST_SKIP() << "no private X server (Xvfb) here";
    testing_support::ScopedVariable variable("DISPLAY", server.Name());
    std::vector<std::string> log;
    auto changes = OpenXRandRDisplayChanges([&](const std::string& line) { log.push_back(line); });
    ASSERT_NE(changes, nullptr) << (log.empty() ? "" : log.front());
    std::atomic<int> calls{0};
    changes->Start([&] { ++calls; });

    XDisplayHandle display(XOpenDisplay(server.Name().c_str()));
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
