// `cmake --install` lays the system out as Linux expects: the program folder
// under the prefix's lib folder with the shipped settings beside the programs,
// links on the PATH and manual pages by names of the system's own
// (korvex-console, ...), a desktop entry and icon, the udev rule and the
// modules-load.d file. The installed programs run from there as a user runs
// them: the service found through its link reads the folder's settings,
// writes its log in the user's log folder and delivers the touches of a
// simulated frame.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "service/core/testing/ConsoleProcess.h"
#include "service/core/testing/ControlMessageBytes.h"
#include "testing/AsOtherUser.h"
#include "testing/ChildProcess.h"
#include "testing/FileTree.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "testing/system/InstalledSystem.h"

namespace korvex_system {
namespace {

using namespace std::chrono_literals;
using testing_support::ReadBytes;
using testing_support::WaitUntil;
namespace fs = std::filesystem;

// The absolute path of `tool` on the PATH; empty when it is not there.
std::string FindOnPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/" + tool;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

struct ToolRun {
    std::optional<int> status;
    std::string output;
    std::string errors;
};

ToolRun RunTool(const std::string& program, std::vector<std::string> args,
                std::map<std::string, std::string> environment = {}) {
    testing_support::TempDir scratch;
    testing_support::ChildOptions options;
    options.program = program;
    options.args = std::move(args);
    options.environment = std::move(environment);
    options.stderrPath = scratch.str() + "stderr";
    testing_support::ChildProcess child(options);
    ToolRun run;
    run.output = child.ReadOutputToEnd(60s);
    run.status = child.WaitExit(60s);
    run.errors = ReadBytes(scratch.str() + "stderr");
    return run;
}

// Every file and link below `root` by relative path: "-> target" for a link,
// "program" for an executable file, else "file".
std::map<std::string, std::string> InstalledFiles(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(root).string();
        if (it->is_symlink()) {
            files[name] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            const bool executable = (it->status().permissions() & fs::perms::owner_exec) != fs::perms::none;
            files[name] = executable ? "program" : "file";
        }
    }
    return files;
}

// One install staged under a temporary DESTDIR for the prefix /usr/local, as
// a packager makes it: nothing lands outside the staging folder.
class StagedInstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        stage_ = new testing_support::TempDir;
        testing_support::ChildOptions install;
        install.program = KORVEX_CMAKE_COMMAND;
        install.args = {"--install", KORVEX_BUILD_DIR, "--prefix", "/usr/local"};
        install.environment = {{"DESTDIR", stage_->str() + "stage"}};
        install.stderrPath = stage_->str() + "install.err";
        testing_support::ChildProcess cmake(install);
        const std::string output = cmake.ReadOutputToEnd(120s);
        if (cmake.WaitExit(120s) != 0) error_ = new std::string(output + stage_->ReadFile("install.err"));
    }
    static void TearDownTestSuite() {
        delete stage_;
        stage_ = nullptr;
        delete error_;
        error_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(error_, nullptr) << *error_; }

    static std::string Staged(const std::string& path) { return stage_->str() + "stage/usr/local/" + path; }

    static testing_support::TempDir* stage_;
    static std::string* error_;
};

testing_support::TempDir* StagedInstallTest::stage_ = nullptr;
std::string* StagedInstallTest::error_ = nullptr;

TEST_F(StagedInstallTest, ListsEveryInstalledFile) {
    const std::map<std::string, std::string> expected = {
        {"usr/local/bin/korvex-console", "-> ../lib/korvex/console"},
        {"usr/local/bin/korvex-drvinst", "-> ../lib/korvex/drvinst"},
        {"usr/local/bin/korvex-panel", "-> ../lib/korvex/panel"},
        {"usr/local/bin/korvex-scopewell", "-> ../lib/korvex/Scopewell"},
        {"usr/local/lib/korvex/Scopewell", "program"},
        {"usr/local/lib/korvex/config.xml", "file"},
        {"usr/local/lib/korvex/console", "program"},
        {"usr/local/lib/korvex/drvinst", "program"},
        {"usr/local/lib/korvex/panel", "program"},
        {"usr/local/lib/modules-load.d/korvex-uinput.conf", "file"},
        {"usr/local/lib/udev/rules.d/70-korvex-touch.rules", "file"},
        {"usr/local/share/applications/korvex-panel.desktop", "file"},
        {"usr/local/share/icons/hicolor/scalable/apps/korvex-panel.svg", "file"},
        {"usr/local/share/man/man1/korvex-console.1", "file"},
        {"usr/local/share/man/man1/korvex-drvinst.1", "file"},
        {"usr/local/share/man/man1/korvex-panel.1", "file"},
        {"usr/local/share/man/man1/korvex-scopewell.1", "file"},
    };
    EXPECT_EQ(InstalledFiles(stage_->str() + "stage"), expected);
    EXPECT_EQ(ReadBytes(Staged("lib/korvex/config.xml")), ReadBytes(KORVEX_SOURCE_DIR "/config/config.xml"));
    EXPECT_NE(ReadBytes(Staged("lib/modules-load.d/korvex-uinput.conf")).find("\nuinput\n"), std::string::npos);
    // The entry starts the panel by the link of the prefix it was made for;
    // the pages name the program folder of that prefix.
    EXPECT_NE(
        ReadBytes(Staged("share/applications/korvex-panel.desktop")).find("\nExec=\"/usr/local/bin/korvex-panel\"\n"),
        std::string::npos);
    EXPECT_NE(ReadBytes(Staged("share/man/man1/korvex-console.1")).find("/usr/local/lib/korvex/config.xml"),
              std::string::npos);
}

TEST_F(StagedInstallTest, TheRuleGivesTheFramesAndUinputToTheSeatsUser) {
    const std::string rules = ReadBytes(Staged("lib/udev/rules.d/70-korvex-touch.rules"));
    std::vector<std::string> active;
    std::istringstream lines(rules);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.front() != '#') active.push_back(line);
    }
    ASSERT_EQ(active.size(), 3u) << rules;
    for (const std::string& line : active) {
        EXPECT_NE(line.find("TAG+=\"uaccess\""), std::string::npos) << line;
        EXPECT_EQ(line.find("GROUP"), std::string::npos) << line;
        EXPECT_EQ(line.find("MODE"), std::string::npos) << line;
    }
    EXPECT_NE(active[0].find("SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"7eb4\""), std::string::npos);
    EXPECT_NE(active[1].find("SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"7eb4\""),
              std::string::npos);
    EXPECT_NE(active[2].find("KERNEL==\"uinput\""), std::string::npos);
}

TEST_F(StagedInstallTest, TheUdevRuleVerifies) {
    const std::string udevadm = FindOnPath("udevadm");
    if (udevadm.empty() || RunTool(udevadm, {"verify", "--help"}).status != 0) {
        GTEST_SKIP() << "no udevadm with \"verify\" here";
    }
    const ToolRun verify = RunTool(udevadm, {"verify", Staged("lib/udev/rules.d/70-korvex-touch.rules")});
    EXPECT_EQ(verify.status, 0) << verify.output << verify.errors;
}

TEST_F(StagedInstallTest, TheDesktopEntryValidates) {
    const std::string validate = FindOnPath("desktop-file-validate");
    if (validate.empty()) GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
    const ToolRun run = RunTool(validate, {Staged("share/applications/korvex-panel.desktop")});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output + run.errors, "");
}

const char* const kNamesOnPath[] = {"korvex-console", "korvex-panel", "korvex-scopewell", "korvex-drvinst"};

TEST_F(StagedInstallTest, TheManualPagesFormatWithoutWarnings) {
    const std::string man = FindOnPath("man");
    if (man.empty() || FindOnPath("groff").empty()) {
        GTEST_SKIP() << "man or groff is not installed (man-db, groff-base)";
    }
    for (const char* program : kNamesOnPath) {
        SCOPED_TRACE(program);
        const ToolRun run = RunTool(man, {"--warnings", "-l", Staged(std::string("share/man/man1/") + program + ".1")},
                                    {{"MANPAGER", "cat"}, {"PAGER", "cat"}, {"MANWIDTH", "80"}});
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_NE(run.output.find("NAME\n       " + std::string(program) + " - "), std::string::npos) << run.output;
        EXPECT_EQ(run.errors, "");
    }
}

// Every page a page refers to (".BR name (1)") is installed, and no page
// names a folder for what the programs keep in the user's state folder.
TEST_F(StagedInstallTest, TheManualPagesReferToInstalledPagesAndTheUsersFolders) {
    const std::regex reference(R"(\n\.BR ([^ \n]+) \(1\))");
    for (const char* program : kNamesOnPath) {
        SCOPED_TRACE(program);
        const std::string page = ReadBytes(Staged(std::string("share/man/man1/") + program + ".1"));
        int references = 0;
        for (auto it = std::sregex_iterator(page.begin(), page.end(), reference); it != std::sregex_iterator(); ++it) {
            ++references;
            EXPECT_TRUE(fs::exists(Staged("share/man/man1/" + (*it)[1].str() + ".1"))) << (*it)[1];
        }
        EXPECT_GE(references, 1);
        for (const char* folder : {"/usr/local/lib/korvex/log", "/usr/local/lib/korvex/Report"}) {
            EXPECT_EQ(page.find(folder), std::string::npos) << folder;
        }
    }
}

// scripts/run.sh installs with a prefix relative to its working folder.
TEST(InstallTest, ARelativePrefixIsTakenFromTheWorkingFolder) {
    testing_support::TempDir dir;
    const ToolRun install = RunTool("/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" --install \"$2\" --prefix run",
                                                dir.str(), KORVEX_CMAKE_COMMAND, KORVEX_BUILD_DIR});
    ASSERT_EQ(install.status, 0) << install.output << install.errors;
    EXPECT_TRUE(fs::equivalent(dir.str() + "run/bin/korvex-panel", dir.str() + "run/lib/korvex/panel"));
    EXPECT_NE(ReadBytes(dir.str() + "run/share/applications/korvex-panel.desktop")
                  .find("\nExec=\"" + dir.str() + "run/bin/korvex-panel\"\n"),
              std::string::npos);
}

TEST(InstallTest, OneProgramFolderHoldsTheProgramsAndTheShippedSettings) {
    InstalledSystem system({8192, 24576});
    ASSERT_EQ(system.InstallError(), "");
    // On the PATH only names of the system's own, each with its page.
    const std::vector<std::string> onPath = {"korvex-console", "korvex-drvinst", "korvex-panel", "korvex-scopewell"};
    EXPECT_EQ(testing_support::FolderNames(system.Prefix() + "bin"), onPath);
    const std::vector<std::string> pages = {"korvex-console.1", "korvex-drvinst.1", "korvex-panel.1",
                                            "korvex-scopewell.1"};
    EXPECT_EQ(testing_support::FolderNames(system.Prefix() + "share/man/man1"), pages);

    const std::vector<std::string> expected = {"Scopewell", "config.xml", "console", "drvinst", "panel"};
    EXPECT_EQ(testing_support::FolderNames(system.ProgramFolder()), expected);
    for (const std::string& name : expected) {
        if (name == "config.xml") continue;
        const auto permissions = fs::status(system.Program(name)).permissions();
        EXPECT_NE(permissions & fs::perms::owner_exec, fs::perms::none) << name;
        // The link on the PATH leads to the program.
        EXPECT_TRUE(fs::equivalent(system.OnPath(name), system.Program(name))) << name;
    }
    EXPECT_EQ(ReadBytes(system.Program("config.xml")), ReadBytes(KORVEX_SOURCE_DIR "/config/config.xml"));
}

// Whether `program` carries debugging information; nothing when it cannot be told.
std::optional<bool> HasDebugInformation(const std::string& program) {
    const std::string readelf = FindOnPath("readelf");
    if (readelf.empty()) return std::nullopt;
    const ToolRun run = RunTool(readelf, {"-S", "--wide", program});
    if (run.status != 0) return std::nullopt;
    return run.output.find(".debug_info") != std::string::npos;
}

TEST(InstallTest, TheStrippedServiceRunsThroughItsLinkFromTheInstalledFolder) {
    InstalledSystem system({8192, 24576}, kPlainFrame, "", InstalledSystem::Strip::Yes);
    ASSERT_EQ(system.InstallError(), "");
    if (HasDebugInformation(KORVEX_BUILD_DIR "/bin/console") == true) {
        EXPECT_EQ(HasDebugInformation(system.Program("console")), false);
    }
    // Logging on in the installed settings: the log appears in the user's log
    // folder, and the read-only program folder stays as installed.
    std::string config = ReadBytes(system.Program("config.xml"));
    const std::string off = "<record_option log=\"false\"";
    ASSERT_NE(config.find(off), std::string::npos);
    config.replace(config.find(off), off.size(), "<record_option log=\"true\"");
    testing_support::WriteBytes(system.Program("config.xml"), config);

    // Alone, without a panel, the service talks on its standard streams and
    // opens the frame itself; the end of its input stops it.
    testing_support::ChildOptions options = system.OnPathOptions("console", {}, "console.err");
    options.environment["DISPLAY"] = "";
    const std::vector<std::string> installed = testing_support::FolderNames(system.ProgramFolder());
    ::chmod(system.ProgramFolder().c_str(), 0555);
    testing_support::ChildProcess console(options);
    ASSERT_TRUE(console.Started());

    EXPECT_TRUE(WaitUntil([&] { return system.TouchReachedTheDigitizer(200); }, 60s))
        << ReadBytes(system.Folder() + "console.err");
    console.CloseInput();
    EXPECT_EQ(console.WaitExit(30s), 0) << ReadBytes(system.Folder() + "console.err");
    EXPECT_TRUE(system.EveryContactLifted());
    ::chmod(system.ProgramFolder().c_str(), 0755);
    EXPECT_EQ(testing_support::FolderNames(system.ProgramFolder()), installed);
    const std::vector<std::string> logs = testing_support::FolderNames(system.LogFolder());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(ReadBytes(system.LogFolder() + logs.front()).find("StopLog"), std::string::npos);
    // Nothing was saved: the user has no copy of the settings.
    EXPECT_FALSE(fs::exists(system.UserConfig()));
}

}  // namespace
}  // namespace korvex_system
