// Each installed program, started by its name on the PATH, answers --help (or
// -h) and --version given alone: the usage its manual page's synopsis gives
// with the page's name, or the version the page is of; status 0, and nothing
// else happens: no service, no window, no file. Beside other arguments the
// words are the program's own, as any other.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/FileTree.h"
#include "testing/TempDir.h"
#include "testing/system/InstalledSystem.h"

namespace korvex_system {
namespace {

using namespace std::chrono_literals;

struct ProgramRun {
    std::optional<int> status;
    std::string output;
    std::string errors;
};

// Runs the program of `options` to its end, its standard error into a file
// that is read and removed.
ProgramRun RunProgram(const testing_support::ChildOptions& options) {
    testing_support::ChildProcess child(options);
    // The service reads its orders from standard input: none come.
    child.CloseInput();
    ProgramRun run;
    run.output = child.ReadOutputToEnd(60s);
    run.status = child.WaitExit(60s);
    run.errors = testing_support::ReadBytes(options.stderrPath);
    std::filesystem::remove(options.stderrPath);
    return run;
}

// Runs `path` (a program on the run's PATH, or a shell around one) in the installed system.
ProgramRun RunProgram(const InstalledSystem& system, const std::string& path, const std::vector<std::string>& args) {
    testing_support::ChildOptions options;
    options.program = path;
    options.args = args;
    options.environment = system.Environment();
    options.environment["DISPLAY"] = "";
    options.stderrPath = system.Folder() + "help.err";
    return RunProgram(options);
}

// Nothing was started or made: no runtime entry, no state, settings or
// store beside `filesBefore`, no process.
void ExpectNothingStarted(const InstalledSystem& system, const std::vector<std::string>& filesBefore) {
    EXPECT_EQ(testing_support::FolderNames(system.RuntimeDir()), std::vector<std::string>{});
    EXPECT_EQ(testing_support::FolderNames(system.Folder()), filesBefore);
    EXPECT_EQ(system.ProcessesOfTheRun(), std::vector<int>{});
}

const char* const kPrograms[] = {"console", "panel", "Scopewell", "drvinst"};

// The name of `program` on the PATH, which its manual page has.
std::string PageOf(const InstalledSystem& system, const std::string& program) {
    return std::filesystem::path(system.OnPath(program)).filename().string();
}

// The version the installed page of `page` is of: its header says "Korvex Touch <version>".
std::string PageVersion(const InstalledSystem& system, const std::string& page) {
    const std::string text = testing_support::ReadBytes(system.Prefix() + "share/man/man1/" + page + ".1");
    std::smatch match;
    return std::regex_search(text, match, std::regex(R"re(\.TH [^\n]*"Korvex Touch ([^"]+)")re")) ? match[1].str() : "";
}

// The forms of the command line that a --help output gives, one a line.
std::string UsageForms(const std::string& help) {
    std::istringstream lines(help);
    std::string forms;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("usage: ", 0) == 0 || line.rfind("       ", 0) == 0) forms += line.substr(7) + "\n";
    }
    return forms;
}

TEST(ProgramHelpTest, EachProgramAnswersHelpAndVersionAloneAndDoesNothingElse) {
    InstalledSystem system({9000, 20000});
    ASSERT_EQ(system.InstallError(), "");
    const std::vector<std::string> filesBefore = testing_support::FolderNames(system.Folder());
    for (const char* program : kPrograms) {
        const std::string page = PageOf(system, program);
        const std::string version = PageVersion(system, page);
        ASSERT_NE(version, "") << page;
        for (const char* word : {"--help", "-h", "--version"}) {
            SCOPED_TRACE(std::string(program) + " " + word);
            const ProgramRun run = RunProgram(system, system.OnPath(program), {word});
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.errors, "");
            if (std::string(word) == "--version") {
                EXPECT_EQ(run.output, page + " (Korvex Touch) " + version + "\n");
            } else {
                EXPECT_EQ(run.output.rfind("usage: " + page, 0), 0u) << run.output;
                EXPECT_TRUE(run.output.ends_with("\nmanual page: " + page + "(1)\n")) << run.output;
                EXPECT_NE(UsageForms(run.output), "");
            }
            ExpectNothingStarted(system, filesBefore);
        }
    }
}

// The usage is the synopsis of the manual page as `man` shows it.
TEST(ProgramHelpTest, TheUsageIsTheManualPagesSynopsis) {
    if (::access("/usr/bin/man", X_OK) != 0 || ::access("/usr/bin/groff", X_OK) != 0) {
        GTEST_SKIP() << "man or groff is not installed (man-db, groff-base)";
    }
    InstalledSystem system({9000, 20000});
    ASSERT_EQ(system.InstallError(), "");
    for (const char* program : kPrograms) {
        SCOPED_TRACE(program);
        testing_support::ChildOptions options;
        options.program = "/usr/bin/man";
        const std::string page = PageOf(system, program);
        options.args = {"-l", system.Prefix() + "share/man/man1/" + page + ".1"};
        // Wide enough that no form wraps; plain ASCII.
        options.environment = {{"MANPAGER", "cat"}, {"PAGER", "cat"}, {"MANWIDTH", "200"}, {"LC_ALL", "C"}};
        testing_support::ChildProcess man(options);
        const std::string shown = man.ReadOutputToEnd(60s);
        ASSERT_EQ(man.WaitExit(60s), 0);
        std::smatch synopsis;
        ASSERT_TRUE(std::regex_search(shown, synopsis, std::regex("\nSYNOPSIS\n((?:       [^\n]*\n)+)"))) << shown;
        EXPECT_EQ(UsageForms(RunProgram(system, system.OnPath(program), {"--help"}).output),
                  std::regex_replace(synopsis[1].str(), std::regex("(^|\n) {7}"), "$1"));
    }
}

// An answer that cannot be written is a failure the program says, not a success.
TEST(ProgramHelpTest, AnAnswerToAFullDeviceFails) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    InstalledSystem system({9000, 20000});
    ASSERT_EQ(system.InstallError(), "");
    for (const char* program : kPrograms) {
        const std::string page = PageOf(system, program);
        for (const char* word : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(program) + " " + word);
            const ProgramRun run =
                RunProgram(system, "/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", system.OnPath(program), word});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.errors, page + ": write error: No space left on device\n");
        }
    }
}

struct OtherLine {
    const char* program;
    std::vector<std::string> args;
    int status;
    const char* said;  // what standard error holds
};

// With another argument the words are taken as the program takes any word:
// drvinst reads "--help" as option letters it does not know, the tool starts
// (and without a display ends).
TEST(ProgramHelpTest, BesideOtherArgumentsTheWordsAreTheProgramsOwn) {
    InstalledSystem system({9000, 20000});
    ASSERT_EQ(system.InstallError(), "");
    const OtherLine lines[] = {
        {"drvinst", {"--help", "a.inf"}, 0, ""},
        {"Scopewell", {"-h", "/q"}, 1, "Scopewell: no display answers"},
    };
    for (const OtherLine& line : lines) {
        SCOPED_TRACE(std::string(line.program) + " " + line.args[0] + " " + line.args[1]);
        const ProgramRun run = RunProgram(system, system.OnPath(line.program), line.args);
        EXPECT_EQ(run.status, line.status);
        EXPECT_EQ(run.output, "");
        EXPECT_NE(run.errors.find(line.said), std::string::npos) << run.errors;
    }
}

// The service takes no argument but a lone --help, -h or --version: any
// other is named on standard error with the usage, and the service ends with
// 2 before it starts anything, as the run script does with a word it does not take.
TEST(ProgramHelpTest, TheServiceRefusesAnyOtherArgumentWithTheUsage) {
    InstalledSystem system({9000, 20000});
    ASSERT_EQ(system.InstallError(), "");
    const std::vector<std::string> filesBefore = testing_support::FolderNames(system.Folder());
    const std::string usage = RunProgram(system, system.OnPath("console"), {"--help"}).output;
    ASSERT_EQ(usage.rfind("usage: korvex-console\n", 0), 0u) << usage;
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* named;
    } lines[] = {
        {"an option", {"--bogus"}, "--bogus"},
        {"a switch of the panel", {"/s"}, "/s"},
        {"a path", {"/opt/korvex/config.xml"}, "/opt/korvex/config.xml"},
        {"a word after --help", {"--help", "extra"}, "extra"},
        {"--version twice", {"--version", "--version"}, "--version"},
        {"an empty word", {""}, ""},
        {"control bytes", {"--\x1b[2J"}, "--\\x1B[2J"},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.what);
        const ProgramRun run = RunProgram(system, system.OnPath("console"), line.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, std::string("console: unknown argument: ") + line.named + "\n" + usage);
        ExpectNothingStarted(system, filesBefore);
    }
}

// The run's helpers answer --help and -h alone with their usage and 0; a line
// they cannot take gets the same usage on standard error and 2.
TEST(ProgramHelpTest, TheRunsHelpersAnswerHelpAndRefuseAWrongLine) {
    testing_support::TempDir dir;
    const auto run = [&](const std::string& program, const std::vector<std::string>& args) {
        return RunProgram({program, args, {}, dir.str() + "errors"});
    };
    const struct {
        const char* name;
        const char* path;
        std::vector<std::string> wrong;
    } helpers[] = {
        {"tuio_watch", KORVEX_TOOLS_DIR "/tuio_watch", {"port"}},
        {"scenario_check", KORVEX_SCENARIO_CHECK_PATH, {}},
    };
    for (const auto& helper : helpers) {
        std::string usage;
        for (const char* word : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(helper.name) + " " + word);
            const ProgramRun asked = run(helper.path, {word});
            EXPECT_EQ(asked.status, 0);
            EXPECT_EQ(asked.errors, "");
            EXPECT_EQ(asked.output.rfind(std::string("usage: ") + helper.name + " ", 0), 0u) << asked.output;
            usage = asked.output;
        }
        SCOPED_TRACE(std::string(helper.name) + " with a wrong line");
        const ProgramRun wrong = run(helper.path, helper.wrong);
        EXPECT_EQ(wrong.status, 2);
        EXPECT_EQ(wrong.output, "");
        EXPECT_EQ(wrong.errors, usage);
    }
}

}  // namespace
}  // namespace korvex_system
