#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "service/config/DefaultConfigText.h"
#include "service/core/testing/ConsoleProcess.h"
#include "service/e2e/ConsoleRunFixture.h"
#include "testing/PrivateXServer.h"
#include "testing/WaitUntil.h"
#include "testing/XInputStandIn.h"

namespace KX_MT_Service {
namespace {

using WindowMessageEndToEndTest = e2e::ConsoleRunFixture;

// The service on a simulated frame and an X display of the test's own: a
// swipe to the right over a window runs the translator's window message,
// which minimises the window.
TEST_F(WindowMessageEndToEndTest, ASwipeWhoseActionIsASystemCommandMinimisesTheWindowUnderIt) {
    testing_support::PrivateXServer server("1280x800x24");
    if (server.Name().empty()) GTEST_SKIP() << "no private X server (Xvfb) here";
    testing_support::XTestWindow window(server.Name(), 0, 0, 1280, 800);
    ASSERT_TRUE(window.Valid());

    std::string config = kDefaultConfigText;
    const std::string moveRight = "<operation name=\"moveright\" />";
    const auto at = config.find(moveRight);
    ASSERT_NE(at, std::string::npos);
    config.replace(at, moveRight.size(),
                   "<operation name=\"moveright\"><input type=\"message\" flag=\"wm_syscommand\" "
                   "code=\"target=self, wparam=sc_minimize\" /></operation>");
    std::ofstream(programDir() + "config.xml", std::ios::trunc) << config;
    std::ofstream(scenarioPath(), std::ios::trunc)
        << "frame KXE2E firmware=0x0140 leds=800,480 size_mm=1040,585 axes=3,3 offset=60,60 rate=100\n"
        << "touch KXE2E start=2000 end=2800 from=6000,16000 to=22000,16000 diameter_mm=10\n";

    core_testing::ConsoleOptions options = Options();
    options.environment["DISPLAY"] = server.Name();
    // Without a virtual digitizer the touches drive the default translator;
    // with one they would be the desktop's own touches.
    options.environment.erase("KORVEX_DIGITIZER_LOG");
    options.environment["KORVEX_VIRTUAL_DIGITIZERS"] = "0";
    core_testing::ConsoleProcess console(options);
    ASSERT_TRUE(console.Started());
    EXPECT_TRUE(testing_support::WaitUntil([&] { return !window.Mapped(); }, std::chrono::seconds(30)))
        << "the window is still shown; the service said:\n"
        << std::string(std::istreambuf_iterator<char>(std::ifstream(stderrPath()).rdbuf()), {});
}

}  // namespace
}  // namespace KX_MT_Service
