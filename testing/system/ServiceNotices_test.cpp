// What the service says on standard error, where a user sees it with logging
// off as shipped: without a writable /dev/uinput and without a digitizer log,
// OS touch has nowhere to go, and the service says so once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testing/ChildProcess.h"
#include "testing/FileTree.h"
#include "testing/LogCapture.h"
#include "testing/WaitUntil.h"
#include "testing/system/InstalledSystem.h"

namespace korvex_system {
namespace {

using namespace std::chrono_literals;
using testing_support::ReadBytes;

TEST(ServiceNoticesTest, WithoutUinputTheServiceSaysOnceThatOSTouchGoesNowhere) {
    if (::access("/dev/uinput", W_OK) == 0) GTEST_SKIP() << "/dev/uinput is writable here";
    InstalledSystem system({8192, 24576});
    ASSERT_EQ(system.InstallError(), "");
    testing_support::ChildOptions options;
    options.program = system.Program("console");
    options.environment = system.Environment();
    options.environment["KORVEX_DIGITIZER_LOG"] = "";
    options.environment["DISPLAY"] = "";
    const std::string errors = system.Folder() + "console.err";
    options.stderrPath = errors;
    testing_support::ChildProcess console(options);
    ASSERT_TRUE(console.Started());
    const std::string notice = "console: no virtual digitizer: /dev/uinput is not writable\n";
    EXPECT_TRUE(testing_support::WaitUntil([&] { return ReadBytes(errors).find(notice) != std::string::npos; }, 60s))
        << ReadBytes(errors);

    // The service stops at the end of its standard input.
    console.CloseInput();
    EXPECT_EQ(console.WaitExit(30s), 0);
    EXPECT_EQ(testing_support::LogCapture::Count(ReadBytes(errors), "virtual digitizer"), 1) << ReadBytes(errors);
}

}  // namespace
}  // namespace korvex_system
