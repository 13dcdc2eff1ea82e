// The main command's touch follower prints each contact of a digitizer report
// log as the report is written, while the writer runs on: the lift of a touch
// prints although no report follows it, and the follower ends with its owner.
// What it cannot follow it says at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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

// What it cannot follow it says at once: its usage (status 2) without a log;
// with status 1 a log that is not there (which it would otherwise wait for
// for ever), a folder, an owner that has ended or is no process id.
TEST(WatchTouchesTest, WhatItCannotFollowItSaysAtOnce) {
    testing_support::TempDir dir;
    dir.WriteFile("digitizer.log", "");
    const std::string log = dir.str() + "digitizer.log";
    testing_support::ChildOptions quick;
    quick.program = "/bin/true";
    testing_support::ChildProcess ended(quick);
    ASSERT_EQ(ended.WaitExit(10s), 0);
    const std::string gone = std::to_string(ended.Pid());
    const std::string usage = "usage: watch_touches.sh <digitizer log> [pid]\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string said;
    } cases[] = {
        {"no argument", {}, 2, usage},
        {"an empty log name", {""}, 2, usage},
        {"three arguments", {log, "1", "2"}, 2, usage},
        {"a missing log", {dir.str() + "missing.log"}, 1, "watch_touches: " + dir.str() + "missing.log: no such file\n"},
        {"a missing log with its owner", {dir.str() + "missing.log", std::to_string(::getpid())}, 1,
         "watch_touches: " + dir.str() + "missing.log: no such file\n"},
        {"a folder", {dir.path().string()}, 1,
         "watch_touches: " + dir.path().string() + " is a folder, not a digitizer log\n"},
        {"an owner that has ended", {log, gone}, 1, "watch_touches: process " + gone + " is not running\n"},
        {"an owner that is no process id", {log, "12ab"}, 1, "watch_touches: not a process id: 12ab\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ChildOptions options;
        options.program = "/bin/bash";
        options.args = {KORVEX_SOURCE_DIR "/scripts/watch_touches.sh"};
        options.args.insert(options.args.end(), c.args.begin(), c.args.end());
        options.stderrPath = dir.str() + "errors";
        options.ownProcessGroup = true;
        testing_support::ChildProcess follower(options);
        EXPECT_EQ(follower.ReadOutputToEnd(10s), "");
        const std::optional<int> status = follower.WaitExit(10s);
        if (!status) ::kill(-follower.Pid(), SIGKILL);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(dir.ReadFile("errors"), c.said);
    }
}

}  // namespace
}  // namespace korvex_system
