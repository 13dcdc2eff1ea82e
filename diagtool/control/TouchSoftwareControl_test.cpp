/*
 * Tests stopping and restoring the touch service, using a fake service control driven by a fake
 * clock that advances by itself. The registry is held in memory, or in a file for the
 * store-failure cases, and processes are faked. The tests cover the normal cycle and a table of
 * starting states. They also cover dependents and the 30 s stop limit, restores left by a killed
 * tool, stores that cannot save the mark, and starts that make no progress.
 */
#include "diagtool/control/TouchSoftwareControl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diagtool/control/ServiceWaits.h"
#include "diagtool/control/TouchPrograms.h"
#include "diagtool/testing/ToolFixture.h"
#include "platform/clock/FakeClock.h"
#include "platform/process/FakeProcessControl.h"
#include "platform/files/UniqueFd.h"
#include "platform/registry/FileRegistryStore.h"
#include "platform/registry/MemoryRegistryStore.h"
#include "platform/service/FakeServiceControl.h"
#include "testing/FileTree.h"
#include "testing/TempDir.h"

namespace scopewell {
namespace {

using platform::FakeServiceControl;
using platform::ServiceState;

class TouchServiceTest : public testing_tool::ToolFixture {
protected:
    void SetUp() override {
        ToolFixture::SetUp();
        UseOwnRuntimeDir();
        // The polling sleeps of the waits move the fake clock, so the tests can measure the limits
        // in clock time without waiting.
        clock_.SetAutoAdvance(true);
    }
    FakeServiceControl::Service& Touch(ServiceState state) {
        // operator[] adds the service when it is absent, so Touch also creates it.
        auto& service = services_.services[kTouchServiceName];
        service.state = state;
        return service;
    }

    bool ServiceRestoreMarked() const {
        // Any stored value counts, 0 included; MarkServiceRestore deletes the value rather than
        // writing 0.
        return registry_.GetDword(platform::RegistryHive::CurrentUser, kRestoreKey, kServiceRestoreValue).has_value();
    }

    platform::FakeClock clock_;
    FakeServiceControl services_{clock_};
    platform::MemoryRegistryStore registry_;
};

TEST_F(TouchServiceTest, ARunningServiceIsStoppedAtStartAndStartedAtClose) {
    auto& touch = Touch(ServiceState::Running);
    // A 3 s stop and a 2 s start with a 5 s hint fit well within the limits.
    touch.stopTakesMs = 3000;
    touch.startTakesMs = 2000;
    touch.waitHintMs = 5000;
    TouchSoftwareControl control(services_, clock_, registry_);
    EXPECT_TRUE(control.StopTouchService());
    // Stopped by StopTouchService itself, before it returns.
    EXPECT_EQ(services_.services[kTouchServiceName].state, ServiceState::Stopped);
    EXPECT_TRUE(control.MustRestoreService());
    EXPECT_TRUE(control.RestoreTouchService());
    EXPECT_EQ(services_.services[kTouchServiceName].state, ServiceState::Running);
    EXPECT_FALSE(control.MustRestoreService());
    // A clean cycle leaves no advice.
    EXPECT_EQ(control.TakeStopAdvice(), std::vector<std::string>{});
}

TEST_F(TouchServiceTest, WhatTheStartFindsDecidesWhatTheCloseRestores) {
    struct Case {
        std::optional<ServiceState> state;  // none: no such service
        bool restore;
        bool stopCalled;
        bool startCalled;  // a paused service counts as on its way
    };
    // Stopped states with no mark need nothing. Start-pending and running services are stopped,
    // then started at close. Paused states are restored, yet neither stopped nor started. A
    // missing service gives advice only.
    const Case cases[] = {
        {ServiceState::Stopped, false, false, false},     {ServiceState::StopPending, false, false, false},
        {ServiceState::StartPending, true, true, true},   {ServiceState::Running, true, true, true},
        {ServiceState::Paused, true, false, false},       {ServiceState::PausePending, true, false, false},
        {ServiceState::ContinuePending, true, false, false}, {std::nullopt, false, false, false},
    };
    for (const Case& c : cases) {
        // The registry is kept across rounds; each round's restore clears any mark it left, so the
        // next round starts unmarked.
        services_.services.clear();
        services_.calls.clear();
        if (c.state) Touch(*c.state);
        TouchSoftwareControl control(services_, clock_, registry_);
        control.StopTouchService();
        // The state is streamed as a number to tell rows apart; the missing service shows as
        // Stopped's number.
        EXPECT_EQ(control.MustRestoreService(), c.restore) << static_cast<int>(c.state.value_or(ServiceState::Stopped));
        // Only a service that cannot be asked leaves advice.
        const std::vector<std::string> advice = control.TakeStopAdvice();
        EXPECT_EQ(advice, c.state ? std::vector<std::string>{}
                                  : std::vector<std::string>{
                                        "Query touchsvc service status fail:touchsvc: no such service.\n"});
        EXPECT_EQ(control.TakeStopAdvice(), std::vector<std::string>{}) << "advice is taken once";
        const bool stopped = std::find(services_.calls.begin(), services_.calls.end(), "stop touchsvc") !=
                             services_.calls.end();
        EXPECT_EQ(stopped, c.stopCalled);
        services_.calls.clear();
        control.RestoreTouchService();
        const bool started = std::find(services_.calls.begin(), services_.calls.end(), "start touchsvc") !=
                             services_.calls.end();
        EXPECT_EQ(started, c.startCalled);
        EXPECT_FALSE(control.MustRestoreService());
    }
    // The stop's advice is only kept for TakeStopAdvice and never written to the log.
    EXPECT_EQ(Log().find("service status fail"), std::string::npos) << "the stop's advice waits for the dialog";
}

TEST_F(TouchServiceTest, DependentsStopFirstAndAStuckStopGivesUpAfter30Seconds) {
    auto& touch = Touch(ServiceState::Running);
    // "gone" has no entry in the fake, so handling it fails and ends the dependents step without
    // ending the stop.
    touch.dependents = {"helper", "gone"};
    touch.stopTakesMs = 1000;
    services_.services["helper"].state = ServiceState::Running;
    services_.services["helper"].stopTakesMs = 500;
    std::string error;
    ASSERT_TRUE(StopServiceAndWait(services_, clock_, kTouchServiceName, error)) << error;
    const auto stopHelper = std::find(services_.calls.begin(), services_.calls.end(), "stop helper");
    const auto stopTouch = std::find(services_.calls.begin(), services_.calls.end(), "stop touchsvc");
    ASSERT_NE(stopHelper, services_.calls.end());
    // The dependent's stop comes before the service's own.
    EXPECT_LT(stopHelper, stopTouch);

    // A 120 s stop runs past the 30 s deadline, which is set when StopServiceAndWait begins.
    Touch(ServiceState::Running).stopTakesMs = 120000;
    const std::uint64_t start = clock_.NowMs();
    EXPECT_FALSE(StopServiceAndWait(services_, clock_, kTouchServiceName, error));
    // Sleeps of at least a second each, within the limit.
    EXPECT_GE(clock_.NowMs() - start, 30000u);
    // The upper bound allows for one last sleep of at most 10 s, the longest a poll sleeps.
    EXPECT_LE(clock_.NowMs() - start, 30000u + 10000u);

    TouchSoftwareControl control(services_, clock_, registry_);
    // A refused stop fails the stop step: restore stays false and the saved mark is removed again.
    Touch(ServiceState::Running).stopRefused = true;
    control.StopTouchService();
    EXPECT_FALSE(control.MustRestoreService());
    EXPECT_FALSE(ServiceRestoreMarked()) << "a service still running needs no restore";
    // The advice carries the fake's error after the fixed text.
    EXPECT_EQ(control.TakeStopAdvice(), std::vector<std::string>{"Stop touchsvc service fail:touchsvc: stop refused. \n"});
}

// A tool killed before its close (during an inspection, say) leaves what it
// must restore in the registry: the next tool, though it finds the service
// stopped, starts it at its close, and starts the panel the inspection ended
// at once. Each restore runs once.
TEST_F(TouchServiceTest, WhatAKilledToolMustRestoreIsLeftToTheNextTool) {
    Touch(ServiceState::Running);
    platform::FakeProcessControl processes;
    const std::string panel = program_.str() + "panel";
    // A fake panel process of the program folder, with pid 7001.
    processes.processes[7001] = {panel};
    {
        TouchSoftwareControl killed(services_, clock_, registry_);
        killed.StopTouchService();
        std::string ended;
        // Zero times, so the fake process control is never waited on.
        TerminateTouchPrograms(processes, registry_, program_.str(), ended, {0, 0});
        ASSERT_EQ(ended, panel);
        // Killed here: neither the panel nor the service is started again.
    }
    ASSERT_EQ(services_.services[kTouchServiceName].state, ServiceState::Stopped);
    // Only the "/q" start has run; the panel was never started again.
    ASSERT_TRUE(processes.started.size() == 1 && processes.started[0].args == std::vector<std::string>{"/q"});

    TouchSoftwareControl next(services_, clock_, registry_);
    next.StopTouchService();
    // The service was found stopped, but the mark the killed tool left makes this tool restore it.
    EXPECT_TRUE(next.MustRestoreService()) << "stopped by the killed tool";
    next.RestorePanel(processes, program_.str());
    ASSERT_EQ(processes.started.size(), 2u);
    EXPECT_EQ(processes.started[1].path, panel);
    EXPECT_EQ(processes.started[1].args, std::vector<std::string>{"/s"});
    // After the restart, the stored path is set to empty.
    EXPECT_EQ(registry_.GetString(platform::RegistryHive::CurrentUser, kRestoreKey, kRestoreValue), "");
    next.RestorePanel(processes, program_.str());
    // Both the memory and the registry path are now empty, so nothing is started.
    EXPECT_EQ(processes.started.size(), 2u) << "the panel is started once";
    EXPECT_TRUE(next.RestoreTouchService());
    EXPECT_EQ(services_.services[kTouchServiceName].state, ServiceState::Running);
    EXPECT_FALSE(ServiceRestoreMarked());

    // Stopped by someone else afterwards: no tool starts it.
    Touch(ServiceState::Stopped);
    TouchSoftwareControl third(services_, clock_, registry_);
    third.StopTouchService();
    EXPECT_FALSE(third.MustRestoreService());
}

// The stop saves what the close must restore first: a store that cannot
// keep it at the tool's start (busy, or refusing every change) leaves the
// service running, and the tool says why; the close has nothing to start.
TEST_F(TouchServiceTest, AStoreThatCannotKeepTheRestoreAtTheStartLeavesTheServiceRunning) {
    // Each case keeps the file store from saving: either another holder keeps its lock file, or
    // the file itself does not load.
    const struct {
        const char* name;
        bool busy;  // else a file that does not load
        const char* why;
    } cases[] = {
        {"busy", true, ": the store is busy: another program held "},
        {"refusing", false, " is malformed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing_support::TempDir folder;
        const std::string path = folder.str() + "registry.xml";
        // The lock file is created and opened here; in the busy case an exclusive non-blocking
        // flock is held, so the store cannot take it.
        testing_support::WriteBytes(path + ".lock", "");
        ::chmod((path + ".lock").c_str(), 0600);
        platform::UniqueFd held(::open((path + ".lock").c_str(), O_RDWR | O_CLOEXEC));
        if (c.busy) {
            ASSERT_EQ(::flock(held.Get(), LOCK_EX | LOCK_NB), 0);
        } else {
            // A cut-off document, so the store cannot load it.
            testing_support::WriteBytes(path, "<registry><key");
        }
        platform::FileRegistryStore registry(path, platform::FileRegistryStore::Placement::AsNamed, clock_);
        std::vector<std::string> said;
        // Collects the store's save-failure notices; each case expects exactly one.
        registry.SetSaveFailureNotice([&said](const std::string& line) { said.push_back(line); });
        services_.services.clear();
        services_.calls.clear();
        Touch(ServiceState::Running);

        TouchSoftwareControl control(services_, clock_, registry);
        EXPECT_TRUE(control.StopTouchService());
        EXPECT_EQ(services_.services[kTouchServiceName].state, ServiceState::Running);
        // With no mark saved, no stop is even attempted.
        EXPECT_EQ(std::count(services_.calls.begin(), services_.calls.end(), "stop touchsvc"), 0);
        EXPECT_FALSE(control.MustRestoreService());
        EXPECT_EQ(control.TakeStopAdvice(),
                  std::vector<std::string>{"Stop touchsvc service fail:the mark to start it again could not be "
                                           "saved; it is left running. \n"});
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find(c.why), std::string::npos) << said[0];
        // Nothing was marked, so the close succeeds without a start.
        EXPECT_TRUE(control.RestoreTouchService());
        EXPECT_EQ(std::count(services_.calls.begin(), services_.calls.end(), "start touchsvc"), 0);
        EXPECT_EQ(services_.services[kTouchServiceName].state, ServiceState::Running);
    }
}

TEST_F(TouchServiceTest, AStartWithoutProgressFailsAndTheCloseSaysWhy) {
    auto& touch = Touch(ServiceState::Paused);
    TouchSoftwareControl control(services_, clock_, registry_);
    control.StopTouchService();
    ASSERT_TRUE(control.MustRestoreService());
    // Paused counts as on its way: nothing to start.
    EXPECT_TRUE(control.RestoreTouchService());

    // Resets the fake service to its defaults before the stuck start.
    touch = {};
    touch.state = ServiceState::Stopped;
    touch.startTakesMs = 100000;
    // The check point never advances, so the start gives up once more than the 4 s hint passes
    // without progress. Each poll sleeps 1 s, since 4000 / 10 is raised to the 1000 ms minimum.
    // After sleeps at 1, 2, 3, 4 and 5 s, the check at 5 s exceeds the hint, inside the bound of 6
    // s.
    touch.stuck = true;
    touch.waitHintMs = 4000;
    std::string error;
    const std::uint64_t start = clock_.NowMs();
    EXPECT_FALSE(StartServiceAndWait(services_, clock_, kTouchServiceName, error));
    EXPECT_LE(clock_.NowMs() - start, 4000u + 1000u + 1000u);

    Touch(ServiceState::Running);
    control.StopTouchService();
    ASSERT_TRUE(control.MustRestoreService());
    // A refused start fails the restore, leaving the flag and the mark for a retry.
    Touch(ServiceState::Stopped).startRefused = true;
    std::string advice;
    EXPECT_FALSE(control.RestoreTouchService(&advice));
    EXPECT_TRUE(control.MustRestoreService());
    EXPECT_EQ(advice.rfind("\"touchsvc\" service restore fail.\n", 0), 0u) << advice;
    // The report log shows the hint under an "\t[AdviceHint:" prefix.
    EXPECT_NE(Log().find("\t[AdviceHint:\n\"touchsvc\" service restore fail.\n"), std::string::npos);
}

}  // namespace
}  // namespace scopewell
