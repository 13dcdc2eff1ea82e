// The main command's touch follower prints each contact of a digitizer report
// log as the report is written, while the writer runs on: the lift of a touch
// prints although no report follows it, and the follower ends with its owner.
// Without a log to follow it says how it is used.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/digitizer/DigitizerReportLog.h"
#include "platform/digitizer/DigitizerTestSupport.h"
#include "testing/ChildProcess.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"

namespace korvex_system {
namespace {

using namespace std::chrono_literals;
using platform::ContactStatus;
using platform::ReportedContact;
using testing_support::WaitUntil;

TEST(WatchTouchesTest, EachReportPrintsAsItIsWrittenTheLastLiftIncluded) {
    testing_support::TempDir dir;
    const std::string path = dir.str() + "digitizer.log";
    int error = 0;
    const std::shared_ptr<platform::DigitizerReportLog> log = platform::DigitizerReportLog::Open(path, error);
    ASSERT_NE(log, nullptr) << error;
    // The run the follower follows: it writes no report after the lift and lives on.
    testing_support::ChildOptions sleeper;
    sleeper.program = "/bin/sleep";
    sleeper.args = {"600"};
    testing_support::ChildProcess owner(sleeper);
    ASSERT_TRUE(owner.Started());
    testing_support::ChildOptions options;
    options.program = "/bin/bash";
    options.args = {KORVEX_SOURCE_DIR "/scripts/watch_touches.sh", path, std::to_string(owner.Pid())};
    options.ownProcessGroup = true;
    testing_support::ChildProcess follower(options);
    ASSERT_TRUE(follower.Started());

    const struct {
        ReportedContact contact;
        const char* printed;
    } reports[] = {
        {{ContactStatus::Touching, 1, 1000, 2000, 40, 40}, "id 0 down x 1000 y 2000   \n"},
        {{ContactStatus::Touching, 1, 1016, 2003, 40, 40}, "id 0 down x 1016 y 2003   \n"},
        {{ContactStatus::Lifted, 1, 1016, 2003, 40, 40}, "id 0 up x 1016 y 2003   \n"},
    };
    std::string output;
    for (const auto& report : reports) {
        ASSERT_TRUE(log->OnFeatureReport(platform::testing_digitizer::ContactReport({report.contact})));
        ASSERT_TRUE(WaitUntil(
            [&] {
                output = follower.ReadOutputUntil("\x01", 100ms);
                return output.find(report.printed) != std::string::npos;
            },
            10s))
            << "not printed while the writer runs: " << report.printed << "so far:\n" << output;
    }

    ::kill(owner.Pid(), SIGKILL);
    EXPECT_TRUE(owner.WaitExit(10s).has_value());
    const std::optional<int> status = follower.WaitExit(10s);
    if (!status) ::kill(-follower.Pid(), SIGKILL);
    EXPECT_EQ(status, 0) << "the follower ends with its owner";
}

TEST(WatchTouchesTest, WithoutALogItSaysItsUsage) {
    testing_support::TempDir dir;
    const std::vector<std::string> lines[] = {{}, {""}, {dir.str() + "digitizer.log", "1", "2"}};
    for (const std::vector<std::string>& args : lines) {
        SCOPED_TRACE(args.size());
        testing_support::ChildOptions options;
        options.program = "/bin/bash";
        options.args = {KORVEX_SOURCE_DIR "/scripts/watch_touches.sh"};
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.stderrPath = dir.str() + "errors";
        options.ownProcessGroup = true;
        testing_support::ChildProcess follower(options);
        EXPECT_EQ(follower.ReadOutputToEnd(10s), "");
        const std::optional<int> status = follower.WaitExit(10s);
        if (!status) ::kill(-follower.Pid(), SIGKILL);
        EXPECT_EQ(status, 2);
        EXPECT_EQ(dir.ReadFile("errors"), "usage: watch_touches.sh <digitizer log> [pid]\n");
    }
}

}  // namespace
}  // namespace korvex_system
