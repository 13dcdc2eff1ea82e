// The test command's scan of what ctest left: a run that ended by a signal or
// printed a sanitizer report, or a report file a started program wrote, fails
// the command even when a retry passed; a failure or a time-out that a retry
// mended does not.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "testing/ChildProcess.h"
#include "testing/TempDir.h"

namespace korvex_system {
namespace {

using namespace std::chrono_literals;

// One line of ctest's console for one run of a test.
std::string ConsoleLine(int number, const std::string& name, const std::string& status) {
    return "1/9 Test #" + std::to_string(number) + ": " + name + " ......................" + status + "\n";
}

// One run of a test as Testing/Temporary/LastTest.log holds it.
std::string LoggedRun(const std::string& name, const std::string& output, bool passed) {
    const std::string rule = "----------------------------------------------------------\n";
    return "1/9 Testing: " + name + "\n1/9 Test: " + name + "\nCommand: \"/b/tests/program\" \"--gtest_filter=" + name +
           "\"\nDirectory: /b\n\"" + name + "\" start time: Dec 15 17:52 UTC\nOutput:\n" + rule + output +
           "<end of output>\nTest time =   0.02 sec\n" + rule + (passed ? "Test Passed.\n" : "Test Failed.\n") + "\"" +
           name + "\" end time: Dec 15 17:52 UTC\n\n";
}

struct Scan {
    int exit = -1;
    std::string output;
};

// Without `details` the second log is missing; with `reports` the scan reads
// a report folder that holds those files (a name with a '/' in a subfolder).
Scan RunScan(const std::string& console, const std::optional<std::string>& details,
             const std::optional<std::map<std::string, std::string>>& reports = std::nullopt) {
    testing_support::TempDir dir;
    dir.WriteFile("console.log", console);
    if (details) dir.WriteFile("LastTest.log", *details);
    testing_support::ChildOptions options;
    options.program = "/bin/bash";
    options.args = {KORVEX_SOURCE_DIR "/scripts/scan_test_log.sh", dir.str() + "console.log",
                    dir.str() + "LastTest.log"};
    if (reports) {
        std::filesystem::create_directory(dir.path() / "reports");
        for (const auto& [name, content] : *reports) {
            std::filesystem::create_directories((dir.path() / "reports" / name).parent_path());
            dir.WriteFile("reports/" + name, content);
        }
        options.args.push_back(dir.str() + "reports");
    }
    testing_support::ChildProcess scan(options);
    Scan result;
    result.output = scan.ReadOutputToEnd(10s);
    result.exit = scan.WaitExit(10s).value_or(-1);
    // The folder's path, as the lines name it, left out.
    for (std::size_t at; (at = result.output.find(dir.str())) != std::string::npos;) {
        result.output.erase(at, dir.str().size());
    }
    return result;
}

TEST(ScanTestLogTest, ARunThatCrashedFailsTheCommandThoughItsRetryPassed) {
    const std::string passed = "[  PASSED  ] 1 test.\n";
    const struct {
        const char* name;
        std::string console;
        std::string details;
        std::string said;
    } cases[] = {
        {"a segmentation fault",
         ConsoleLine(3, "Screen.Joins", "***Exception: SegFault  0.02 sec") +
             ConsoleLine(3, "Screen.Joins", "   Passed    0.31 sec"),
         LoggedRun("Screen.Joins", "", false) + LoggedRun("Screen.Joins", passed, true),
         "test.sh: Screen.Joins ended by a signal (SIGSEGV) in one of its runs\n"},
        {"an abort",
         ConsoleLine(4, "Heap.Corrupt", "Subprocess aborted***Exception:   0.01 sec") +
             ConsoleLine(4, "Heap.Corrupt", "   Passed    0.31 sec"),
         LoggedRun("Heap.Corrupt", "malloc(): unaligned tcache chunk detected\n", false) +
             LoggedRun("Heap.Corrupt", passed, true),
         "test.sh: Heap.Corrupt ended by a signal (SIGABRT) in one of its runs\n"},
        {"a kill",
         ConsoleLine(8, "Stuck.Run", "Subprocess killed***Exception:   0.12 sec") +
             ConsoleLine(8, "Stuck.Run", "   Passed    0.31 sec"),
         LoggedRun("Stuck.Run", "", false) + LoggedRun("Stuck.Run", passed, true),
         "test.sh: Stuck.Run ended by a signal (SIGKILL) in one of its runs\n"},
        {"a signal ctest names itself, of a test named with its parameter",
         ConsoleLine(9, "Hang/Up.Run/Quick  # GetParam() = Quick", "SIGHUP***Exception:   0.05 sec"),
         LoggedRun("Hang/Up.Run/Quick", "", false),
         "test.sh: Hang/Up.Run/Quick ended by a signal (SIGHUP) in one of its runs\n"},
        {"an address sanitizer report",
         ConsoleLine(5, "Use.AfterFree", "***Failed    0.05 sec") +
             ConsoleLine(5, "Use.AfterFree", "   Passed    0.31 sec"),
         LoggedRun("Use.AfterFree", "==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020\n", false) +
             LoggedRun("Use.AfterFree", passed, true),
         "test.sh: Use.AfterFree printed a sanitizer report in one of its runs: ==4242==ERROR: AddressSanitizer: "
         "heap-use-after-free on address 0x6020\n"},
        {"undefined behaviour",
         ConsoleLine(6, "Shift.Overflows", "***Failed    0.05 sec") +
             ConsoleLine(6, "Shift.Overflows", "   Passed    0.31 sec"),
         LoggedRun("Shift.Overflows", "x.cpp:3:5: runtime error: shift exponent 40 is too large\n", false) +
             LoggedRun("Shift.Overflows", passed, true),
         "test.sh: Shift.Overflows printed a sanitizer report in one of its runs: x.cpp:3:5: runtime error: shift "
         "exponent 40 is too large\n"},
        {"a race a child process reported in a run that passed",
         ConsoleLine(7, "Service.Runs", "   Passed    2.31 sec"),
         LoggedRun("Service.Runs", "console: WARNING: ThreadSanitizer: data race (pid=77)\n" + passed, true),
         "test.sh: Service.Runs printed a sanitizer report in one of its runs: console: WARNING: ThreadSanitizer: "
         "data race (pid=77)\n"},
    };
    for (const auto& c : cases) {
        const Scan scan = RunScan(c.console, c.details);
        EXPECT_EQ(scan.exit, 1) << c.name;
        EXPECT_EQ(scan.output, c.said) << c.name;
    }
}

// Each log is read by its name: an empty console log (ctest wrote nothing
// there) does not turn the details into the console, and a report in them is
// still named.
TEST(ScanTestLogTest, AnEmptyConsoleLogLeavesTheDetailsScanned) {
    const Scan scan =
        RunScan("", LoggedRun("Use.AfterFree", "==7==ERROR: AddressSanitizer: heap-use-after-free\n", false));
    EXPECT_EQ(scan.exit, 1);
    EXPECT_EQ(scan.output,
              "test.sh: Use.AfterFree printed a sanitizer report in one of its runs: ==7==ERROR: AddressSanitizer: "
              "heap-use-after-free\n");
}

// The programs a test starts write their reports to files of their own: each
// file that holds a report is named with its program, its process and the
// report's first line; a file without one, or an empty folder, is no finding.
TEST(ScanTestLogTest, AReportFileAStartedProgramWroteFailsTheCommand) {
    const std::string console = ConsoleLine(1, "Service.Runs", "   Passed    2.31 sec");
    const std::string details = LoggedRun("Service.Runs", "[  PASSED  ] 1 test.\n", true);
    const Scan none = RunScan(console, details, std::map<std::string, std::string>{});
    EXPECT_EQ(none.exit, 0);
    EXPECT_EQ(none.output, "");
    const Scan found = RunScan(
        console, details,
        std::map<std::string, std::string>{
            {"report.console.4242", "=================================================================\n"
                                    "==console==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x60\n"
                                    "SUMMARY: AddressSanitizer: heap-use-after-free\n"},
            {"report.panel.77", "\n==panel==77==ERROR: LeakSanitizer: detected memory leaks\n"},
            {"report.quiet.5", "nothing of a sanitizer\n"},
        });
    EXPECT_EQ(found.exit, 1);
    EXPECT_EQ(found.output,
              "test.sh: console (pid 4242) wrote a sanitizer report to reports/report.console.4242: "
              "==console==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x60\n"
              "test.sh: panel (pid 77) wrote a sanitizer report to reports/report.panel.77: ==panel==77==ERROR: "
              "LeakSanitizer: detected memory leaks\n");
}

// A subfolder is no missing log: the reports in it are named as the others,
// and one without any is no finding.
TEST(ScanTestLogTest, AReportFolderWithASubfolderIsScannedWhole) {
    const std::string console = ConsoleLine(1, "Service.Runs", "   Passed    2.31 sec");
    const std::string details = LoggedRun("Service.Runs", "[  PASSED  ] 1 test.\n", true);
    const Scan quiet = RunScan(console, details,
                               std::map<std::string, std::string>{{"report.quiet.5", "nothing of a sanitizer\n"},
                                                                  {"kept/report.quiet.6", ""}});
    EXPECT_EQ(quiet.exit, 0);
    EXPECT_EQ(quiet.output, "");
    const Scan found = RunScan(
        console, details,
        std::map<std::string, std::string>{
            {"kept/report.panel.77", "==panel==77==ERROR: LeakSanitizer: detected memory leaks\n"},
            {"report.quiet.5", "nothing of a sanitizer\n"}});
    EXPECT_EQ(found.exit, 1);
    EXPECT_EQ(found.output,
              "test.sh: panel (pid 77) wrote a sanitizer report to reports/kept/report.panel.77: ==panel==77==ERROR: "
              "LeakSanitizer: detected memory leaks\n");
}

TEST(ScanTestLogTest, FailuresAndTimeOutsARetryMendedLeaveTheCommandToCtest) {
    const std::string console =
        ConsoleLine(1, "Port.Taken", "***Failed    1.05 sec") + ConsoleLine(1, "Port.Taken", "   Passed    0.31 sec") +
        ConsoleLine(2, "Slow.Start", "***Timeout 120.01 sec") + ConsoleLine(2, "Slow.Start", "   Passed   12.31 sec");
    // A test that only names a sanitizer printed no report of one.
    const std::string details =
        LoggedRun("Port.Taken", "Expected equality of these values:\n", false) + LoggedRun("Port.Taken", "", true) +
        LoggedRun("Slow.Start", "", false) + LoggedRun("Slow.Start", "", true) +
        LoggedRun("Memory.Measured", "built with AddressSanitizer: the memory is not measured\n", true);
    const Scan scan = RunScan(console, details);
    EXPECT_EQ(scan.exit, 0);
    EXPECT_EQ(scan.output, "");
}

TEST(ScanTestLogTest, AMissingLogFailsTheScan) {
    const Scan scan = RunScan(ConsoleLine(1, "A.B", "   Passed    0.31 sec"), std::nullopt);
    EXPECT_EQ(scan.exit, 2);
    EXPECT_EQ(scan.output, "");
}

}  // namespace
}  // namespace korvex_system
