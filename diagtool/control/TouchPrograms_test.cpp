#include "diagtool/control/TouchPrograms.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "diagtool/testing/ToolFixture.h"
#include "platform/process/ProcProcessControl.h"
#include "platform/registry/MemoryRegistryStore.h"
#include "testing/LogCapture.h"
#include "testing/WaitUntil.h"

namespace scopewell {
namespace {

// Copies of the stand-in named as the touch programs: two in the tool's
// folder, a panel of the same name elsewhere.
class TouchProgramsTest : public testing_tool::ToolFixture {
protected:
    void SetUp() override {
        ToolFixture::SetUp();
        tool_ = dir_.str() + "tool/";
        elsewhere_ = dir_.str() + "elsewhere/";
        for (const std::string& path : {tool_ + "panel", tool_ + "console", elsewhere_ + "panel"}) {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::filesystem::copy_file(KORVEX_STANDIN_PATH, path);
        }
    }
    void TearDown() override {
        // Kills and reaps every process still listed, so a failing test leaves none running.
        for (const int pid : started_) {
            processes_.Kill(pid);
            processes_.Wait(pid);
        }
        ToolFixture::TearDown();
    }
    int Run(const std::string& path, std::vector<std::string> args = {}) {
        std::string error;
        const auto pid = processes_.Start(path, args, error);
        EXPECT_TRUE(pid.has_value()) << error;
        // Records the pid, or 0 on a failed start, then waits until the process's image is the
        // path so that searches by path find it.
        started_.push_back(pid.value_or(0));
        EXPECT_TRUE(testing_support::WaitUntil([&] { return processes_.ImagePath(*pid) == path; }));
        return *pid;
    }
    // The exit code of a started program, once it has ended.
    std::optional<int> Ended(int pid) {
        // Taken off the list so TearDown does not kill it again; Wait returns its exit code.
        std::erase(started_, pid);
        return processes_.Wait(pid);
    }

    platform::ProcProcessControl processes_;
    platform::MemoryRegistryStore registry_;
    std::string tool_;
    std::string elsewhere_;
    std::vector<int> started_;
};

TEST_F(TouchProgramsTest, PanelIsAskedToQuitConsoleIsKilledOthersAreSpared) {
    const int panel = Run(tool_ + "panel");
    const int console = Run(tool_ + "console");
    const int other = Run(elsewhere_ + "panel");
    EXPECT_EQ(FindProcessesByPath(processes_, tool_ + "panel"), std::vector<int>{panel});

    std::string panelPath;
    // A 20 s quit time leaves the panel time to quit on its own.
    EXPECT_TRUE(TerminateTouchPrograms(processes_, registry_, tool_, panelPath, {20000, 20000}));
    EXPECT_EQ(Ended(panel), 0);  // it quit on its own
    // 128 + 9 is the code Wait reports for a process ended by signal 9, the kill.
    EXPECT_EQ(Ended(console), 128 + 9);
    // The panel of the other folder still runs, with its image unchanged.
    EXPECT_EQ(processes_.ImagePath(other), elsewhere_ + "panel");
    EXPECT_EQ(panelPath, tool_ + "panel");
    EXPECT_EQ(registry_.GetString(platform::RegistryHive::CurrentUser, kRestoreKey, kRestoreValue), tool_ + "panel");
    EXPECT_NE(Log().find("Terminate:" + tool_ + "panel here\n"), std::string::npos);
}

TEST_F(TouchProgramsTest, APanelThatDoesNotQuitIsKilledAfterItsTime) {
    const int panel = Run(tool_ + "panel", {"stubborn"});
    std::string panelPath;
    // With only 200 ms to quit, the stubborn panel is killed and ends with the kill's code.
    EXPECT_TRUE(TerminateTouchPrograms(processes_, registry_, tool_, panelPath, {200, 20000}));
    EXPECT_EQ(Ended(panel), 128 + 9);
    EXPECT_EQ(panelPath, tool_ + "panel");
    EXPECT_NE(Log().find("Terminate process:" + tool_ + "panel\n"), std::string::npos);
}

TEST_F(TouchProgramsTest, NothingRunningLeavesTheRegistryAlone) {
    std::string panelPath;
    // Nothing started: the default times are never waited on, and no path is recorded.
    EXPECT_TRUE(TerminateTouchPrograms(processes_, registry_, tool_, panelPath));
    EXPECT_TRUE(panelPath.empty());
    EXPECT_FALSE(registry_.GetString(platform::RegistryHive::CurrentUser, kRestoreKey, kRestoreValue).has_value());
}

TEST_F(TouchProgramsTest, OnlyThePanelOfTheToolsFolderIsRestarted) {
    // An empty path is nothing to start and returns true; the other folder's panel and the console
    // are refused, and the check below confirms that nothing started there.
    EXPECT_TRUE(RestartPanel(processes_, "", tool_));
    EXPECT_FALSE(RestartPanel(processes_, elsewhere_ + "panel", tool_));
    EXPECT_FALSE(RestartPanel(processes_, tool_ + "console", tool_));
    EXPECT_TRUE(FindProcessesByPath(processes_, elsewhere_ + "panel").empty());

    ASSERT_TRUE(RestartPanel(processes_, tool_ + "panel", tool_));
    ASSERT_TRUE(testing_support::WaitUntil([&] { return std::filesystem::exists(tool_ + "panel.restarted"); }));
    const std::vector<int> running = FindProcessesByPath(processes_, tool_ + "panel");
    ASSERT_EQ(running.size(), 1u);
    // The process's cwd link shows it runs in the panel's folder; a '/' is added to compare with
    // tool_.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(running[0]) + "/cwd").string() + "/", tool_);
    std::ofstream(tool_ + "panel.quit") << "quit\n";
    EXPECT_EQ(processes_.WaitForExit(running[0], 20000), true);
}

// The tool's folder as KORVEX_PROGRAM_DIR may spell it: its panel is asked to
// quit, its service killed, the panel remembered and started again, as with
// the folder spelt plainly; a panel of another folder is spared.
TEST_F(TouchProgramsTest, TheProgramsOfTheToolsFolderAreFoundHoweverTheFolderIsSpelt) {
    // A directory link to the tool folder gives the third spelling.
    std::filesystem::create_directory_symlink(tool_, dir_.str() + "linked");
    const struct {
        const char* what;
        std::string folder;
    } cases[] = {
        {"with a ..", dir_.str() + "elsewhere/../tool/"},
        {"with . and //", dir_.str() + "tool//./"},
        {"through a link", dir_.str() + "linked/"},
    };
    const int other = Run(elsewhere_ + "panel");
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++round;
        // Leftovers of the previous round are removed, so the restart check waits for a fresh
        // file.
        for (const char* left : {"panel.quit", "panel.restarted"}) std::filesystem::remove(tool_ + left);
        // Reset each round so the registry value is checked as that round's write.
        registry_.SetString(platform::RegistryHive::CurrentUser, kRestoreKey, kRestoreValue, "");
        const int panel = Run(tool_ + "panel");
        const int console = Run(tool_ + "console");

        std::string panelPath;
        EXPECT_TRUE(TerminateTouchPrograms(processes_, registry_, c.folder, panelPath, {20000, 20000}));
        // Ended already, when they were found.
        ASSERT_EQ(processes_.WaitForExit(panel, 0), true) << "the panel was not found";
        ASSERT_EQ(processes_.WaitForExit(console, 0), true) << "the service was not found";
        EXPECT_EQ(Ended(panel), 0) << "it quit on its own";
        EXPECT_EQ(Ended(console), 128 + 9);
        EXPECT_EQ(processes_.ImagePath(other), elsewhere_ + "panel");
        EXPECT_EQ(panelPath, tool_ + "panel");
        EXPECT_EQ(registry_.GetString(platform::RegistryHive::CurrentUser, kRestoreKey, kRestoreValue), tool_ + "panel");
        // The log is kept across rounds, so after round n the line appears n times.
        EXPECT_EQ(testing_support::LogCapture::Count(Log(), "Terminate:" + tool_ + "panel here\n"), round);

        std::filesystem::remove(tool_ + "panel.quit");
        ASSERT_TRUE(RestartPanel(processes_, panelPath, c.folder));
        ASSERT_TRUE(testing_support::WaitUntil([&] { return std::filesystem::exists(tool_ + "panel.restarted"); }));
        // The restarted panel must be found through the odd spelling as well.
        const std::vector<int> restarted = FindProcessesByPath(processes_, c.folder + "panel");
        ASSERT_EQ(restarted.size(), 1u);
        std::ofstream(tool_ + "panel.quit") << "quit\n";
        EXPECT_EQ(processes_.WaitForExit(restarted[0], 20000), true);
    }
}

}  // namespace
}  // namespace scopewell
