// `cmake --install` makes one program folder that runs as built: the service
// started from there reads the folder's settings, writes its log there and
// delivers the touches of a simulated frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/FileTree.h"
#include "testing/WaitUntil.h"
#include "testing/system/InstalledSystem.h"

namespace korvex_system {
namespace {

using namespace std::chrono_literals;
using testing_support::ReadBytes;
using testing_support::WaitUntil;

TEST(InstallTest, OneProgramFolderHoldsTheProgramsAndTheSettings) {
    InstalledSystem system({8192, 24576});
    ASSERT_EQ(system.InstallError(), "");

    const std::vector<std::string> expected = {"Scopewell", "config.xml", "console", "drvinst", "panel"};
    EXPECT_EQ(testing_support::FolderNames(system.ProgramFolder()), expected);
    for (const std::string& name : expected) {
        if (name == "config.xml") continue;
        const auto permissions = std::filesystem::status(system.Program(name)).permissions();
        EXPECT_NE(permissions & std::filesystem::perms::owner_exec, std::filesystem::perms::none) << name;
    }
    EXPECT_EQ(ReadBytes(system.Program("config.xml")), ReadBytes(KORVEX_SOURCE_DIR "/config/config.xml"));
}

TEST(InstallTest, TheServiceRunsFromTheInstalledFolder) {
    InstalledSystem system({8192, 24576});
    ASSERT_EQ(system.InstallError(), "");
    // Logging on in the installed settings: the log appears in the folder the
    // service found for itself.
    std::string config = ReadBytes(system.Program("config.xml"));
    const std::string off = "<record_option log=\"false\"";
    ASSERT_NE(config.find(off), std::string::npos);
    config.replace(config.find(off), off.size(), "<record_option log=\"true\"");
    testing_support::WriteBytes(system.Program("config.xml"), config);

    // Alone, without a panel, the service talks on its standard streams and
    // opens the frame itself; the end of its input stops it.
    testing_support::ChildOptions options;
    options.program = system.Program("console");
    options.environment = system.Environment();
    options.environment["DISPLAY"] = "";
    options.stderrPath = system.Folder() + "console.err";
    testing_support::ChildProcess console(options);
    ASSERT_TRUE(console.Started());

    EXPECT_TRUE(WaitUntil([&] { return system.TouchReachedTheDigitizer(200); }, 60s))
        << ReadBytes(system.Folder() + "console.err");
    console.CloseInput();
    EXPECT_EQ(console.WaitExit(30s), 0) << ReadBytes(system.Folder() + "console.err");
    EXPECT_TRUE(system.EveryContactLifted());
    const std::vector<std::string> logs = testing_support::FolderNames(system.ProgramFolder() + "log");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(ReadBytes(system.ProgramFolder() + "log/" + logs.front()).find("StopLog"), std::string::npos);
}

}  // namespace
}  // namespace korvex_system
