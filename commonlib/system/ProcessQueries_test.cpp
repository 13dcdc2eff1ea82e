/*
 * Tests the process queries two ways. One uses the system's real process control with the test's
 * own process. The other uses a fake system whose process table, list readability and open
 * permission are set per test, with the error log captured to check the retry messages. Path
 * splitting and the program folder are checked directly.
 */
#include "commonlib/system/ProcessQueries.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "commonlib/system/SystemTestSupport.h"
#include "platform/files/ProgramFolder.h"

namespace KX_MT_Service {
namespace {

using test_support::FakeSystem;
using test_support::HasErrorEntry;
using test_support::LogCapture;

// The system's own process control in an otherwise fake environment.
class OwnProcessTest : public ::testing::Test {
protected:
    // Each test runs with an environment holding only the system process control, installed for
    // the fixture's lifetime.
    OwnProcessTest() : scope_(WithSystemProcesses()) {}

    static SystemEnvironment WithSystemProcesses() {
        SystemEnvironment env;
        env.processes = &platform::SystemProcessControl();
        return env;
    }

    ScopedSystemEnvironment scope_;
};

TEST_F(OwnProcessTest, NameAndImagePathOfTheTestItself) {
    std::string name = "unchanged";
    EXPECT_TRUE(GetProcessExeName(static_cast<int>(::getpid()), name));
    // The expected name is the test executable's own file name.
    EXPECT_EQ(name, "commonlib_tests");

    std::string path;
    EXPECT_TRUE(GetProcessImagePath(static_cast<int>(::getpid()), path));
    // The image path must match the target of /proc/self/exe, the running executable.
    EXPECT_EQ(path, std::filesystem::read_symlink("/proc/self/exe").string());

    platform::ProcessHandle handle;
    EXPECT_TRUE(OpenProcessForQuery(static_cast<int>(::getpid()), handle));
    EXPECT_EQ(handle.Pid(), static_cast<int>(::getpid()));
}

TEST_F(OwnProcessTest, UnknownProcessLeavesTheOutputs) {
    std::string name = "unchanged";
    // A pid no process uses still lets the list be read, so the query succeeds without touching
    // name.
    EXPECT_TRUE(GetProcessExeName(0x3FFFFFFF, name)) << "the list itself was read";
    EXPECT_EQ(name, "unchanged");
    std::string path = "unchanged";
    EXPECT_FALSE(GetProcessImagePath(0x3FFFFFFF, path));
    EXPECT_EQ(path, "unchanged");
}

TEST(ProcessQueriesTest, UnreadableListFailsTheNameQuery) {
    FakeSystem system;
    // The fake reports the final path component as the exe name, so this entry reads back as
    // viewer.
    system.processes.processes[42] = {"/opt/tools/viewer"};
    std::string name;
    EXPECT_TRUE(GetProcessExeName(42, name));
    EXPECT_EQ(name, "viewer");
    system.processes.listReadable = false;
    name = "kept";
    EXPECT_FALSE(GetProcessExeName(42, name));
    EXPECT_EQ(name, "kept");
}

TEST(ProcessQueriesTest, FailedOpenIsLoggedAndTriedOnceMore) {
    FakeSystem system;
    // The false second field makes each open fail; the captured log shows the reason as Permission
    // denied.
    system.processes.processes[42] = {"/opt/tools/viewer", false};
    LogCapture log;
    platform::ProcessHandle handle;
    EXPECT_FALSE(OpenProcessForQuery(42, handle));
    EXPECT_FALSE(handle.IsOpen());
    const std::string text = log.Text();
    // The formatted system error ends in a newline, so the newline sits before the rest of each
    // message.
    EXPECT_TRUE(HasErrorEntry(text, " ***** get app error,@@:Permission denied\n, lookup process privilege \n")) << text;
    EXPECT_TRUE(HasErrorEntry(text, " ***** after look up privilege, get app error,@@:Permission denied\n \n")) << text;
}

TEST(ProcessQueriesTest, VersionResourcesDoNotExistHere) {
    FakeSystem system;
    system.processes.processes[42] = {"/opt/tools/viewer"};
    std::string text = "kept";
    EXPECT_FALSE(GetProcessFileDescription(42, text));
    EXPECT_FALSE(GetProcessFileVersion(42, text));
    EXPECT_EQ(text, "kept");
}

TEST(ProcessQueriesTest, FileNamePartTakesTheTextAfterTheLastSeparator) {
    struct Case {
        const char* path;
        const char* expected;
    };
    // Both separator kinds count, in either order. An empty path and a trailing separator both
    // give an empty name.
    const Case cases[] = {
        {"/usr/bin/console", "console"},
        {"C:\\Program Files\\app\\tool.exe", "tool.exe"},
        {"\\\\?\\hid#vid_7eb4&pid_8e73#{guid}", "hid#vid_7eb4&pid_8e73#{guid}"},
        {"mixed/path\\name", "name"},
        {"mixed\\path/name", "name"},
        {"plain", "plain"},
        {"ends/", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetFileNamePart(c.path), c.expected) << c.path;
    }
}

TEST(ProcessQueriesTest, ProgramFolderEndsWithASlash) {
    const std::string folder = GetModuleDirectory();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(folder, platform::ProgramFolder());
    EXPECT_EQ(GetExeDirectory(), folder);
}

}  // namespace
}  // namespace KX_MT_Service
