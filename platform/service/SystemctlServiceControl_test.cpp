/*
 * Tests the systemctl-backed ServiceControl and TimespanToMs. A shell script installed as
 * systemctl in a temporary folder replaces the real tool. The fixture puts that folder on PATH
 * before MakeSystemServiceControl is called, each test writes the files the script reads, and
 * Calls() then shows the exact command lines the control ran. Query, Start, Stop and
 * ActiveDependents are checked against these files, and one test builds the control with no
 * systemctl on PATH at all.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/process/ProcProcessControl.h"
#include "platform/service/ServiceControl.h"
#include "platform/service/Timespan.h"
#include "testing/TempDir.h"

namespace platform {
namespace {

// A systemctl that prints "<unit>.show" of its folder for `show` and records
// every call; `start` and `stop` end with the code in "<verb>.rc" when present.
constexpr const char* kStub = R"SH(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/calls"
verb=$1
for last; do :; done
case "$verb" in
show)
  [ -f "$dir/$last.show" ] || { echo "Unit $last could not be found." >&2; exit 1; }
  cat "$dir/$last.show" ;;
start|stop)
  [ -f "$dir/$verb.rc" ] && exit "$(cat "$dir/$verb.rc")"
  exit 0 ;;
esac
)SH";

class SystemctlStub : public ::testing::Test {
protected:
    // The stub must be executable (0755) and its folder on PATH before the control is made; the
    // old PATH is kept so TearDown can restore it for later tests.
    void SetUp() override {
        dir_.WriteFile("systemctl", kStub);
        ::chmod((dir_.path() / "systemctl").c_str(), 0755);
        const char* path = std::getenv("PATH");
        savedPath_ = path ? path : "";
        // A relative folder on PATH is never searched.
        ::setenv("PATH", ("relative/bin:" + dir_.path().string() + ":" + savedPath_).c_str(), 1);
        services_ = MakeSystemServiceControl(processes_);
    }
    void TearDown() override { ::setenv("PATH", savedPath_.c_str(), 1); }

    // Gives the stub the text it prints for `show ... <unit>`; for a unit with no such file, the
    // stub fails with exit code 1.
    void Unit(const std::string& unit, const std::string& properties) { dir_.WriteFile(unit + ".show", properties); }
    std::string Calls() { return dir_.ReadFile("calls"); }

    testing_support::TempDir dir_;
    std::string savedPath_;
    ProcProcessControl processes_;
    std::unique_ptr<ServiceControl> services_;
};

TEST_F(SystemctlStub, QueryMapsActiveStateAndTimeouts) {
    struct Case {
        const char* activeState;
        ServiceState state;
        std::uint32_t waitHintMs;
    };
    // waitHintMs follows the timeout of the transition under way. TimeoutStartUSec "1min 30s"
    // gives 60000 + 30000 = 90000 ms for every state but deactivating, which takes TimeoutStopUSec
    // "45s", 45000 ms.
    const Case cases[] = {
        {"active", ServiceState::Running, 90000},     {"reloading", ServiceState::Running, 90000},
        {"inactive", ServiceState::Stopped, 90000},   {"failed", ServiceState::Stopped, 90000},
        {"activating", ServiceState::StartPending, 90000}, {"deactivating", ServiceState::StopPending, 45000},
    };
    for (const Case& c : cases) {
        Unit("touchsvc.service", std::string("LoadState=loaded\nActiveState=") + c.activeState +
                                     "\nTimeoutStartUSec=1min 30s\nTimeoutStopUSec=45s\n");
        std::string error;
        const auto status = services_->Query("touchsvc", error);
        ASSERT_TRUE(status.has_value()) << c.activeState << ": " << error;
        EXPECT_EQ(status->state, c.state) << c.activeState;
        EXPECT_EQ(status->waitHintMs, c.waitHintMs) << c.activeState;
    }
    // The unit name gains ".service" and follows "--", and only these four properties are asked
    // for.
    EXPECT_NE(Calls().find("show --property=LoadState,ActiveState,TimeoutStartUSec,TimeoutStopUSec -- touchsvc.service"),
              std::string::npos);
}

// There are three ways to fail. The stub exits 1 for a unit it has no file for. LoadState
// not-found is reported in `error` with the unit's name. An ActiveState outside the six mapped
// ones is refused.
TEST_F(SystemctlStub, QueryFailsForMissingOrUnknownUnits) {
    std::string error;
    EXPECT_FALSE(services_->Query("touchsvc", error).has_value());
    Unit("touchsvc.service", "LoadState=not-found\nActiveState=inactive\n");
    EXPECT_FALSE(services_->Query("touchsvc", error).has_value());
    EXPECT_EQ(error, "touchsvc.service: not-found");
    Unit("touchsvc.service", "LoadState=loaded\nActiveState=maintenance\n");
    EXPECT_FALSE(services_->Query("touchsvc", error).has_value());
}

TEST_F(SystemctlStub, StartAndStopWaitForTheirJob) {
    std::string error;
    EXPECT_TRUE(services_->Start("touchsvc", error));
    EXPECT_TRUE(services_->Stop("touchsvc", error));
    // From here the stub's stop exits with code 5, which must fail Stop and appear in its error
    // text.
    dir_.WriteFile("stop.rc", "5");
    EXPECT_FALSE(services_->Stop("touchsvc", error));
    EXPECT_NE(error.find("5"), std::string::npos);
    EXPECT_EQ(Calls(), "start -- touchsvc.service\nstop -- touchsvc.service\nstop -- touchsvc.service\n");
}

// RequiredBy and BoundBy are merged, and each listed unit is then shown on its own. Only active or
// activating ones (a, c) remain, since b is inactive.
TEST_F(SystemctlStub, DependentsAreTheActiveRequiringAndBoundUnits) {
    Unit("touchsvc.service", "RequiredBy=a.service b.service\nBoundBy=c.service\n");
    Unit("a.service", "ActiveState=active\n");
    Unit("b.service", "ActiveState=inactive\n");
    Unit("c.service", "ActiveState=activating\n");
    std::string error;
    const auto dependents = services_->ActiveDependents("touchsvc", error);
    ASSERT_TRUE(dependents.has_value()) << error;
    EXPECT_EQ(*dependents, (std::vector<std::string>{"a.service", "c.service"}));
}

// PATH names an empty folder only while the control is made and is restored before the calls, so
// each failure here follows from systemctl being absent at construction.
TEST(SystemServiceControlTest, WithoutSystemctlEveryServiceIsMissing) {
    testing_support::TempDir empty;
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    ::setenv("PATH", empty.path().c_str(), 1);
    ProcProcessControl processes;
    auto services = MakeSystemServiceControl(processes);
    ::setenv("PATH", saved.c_str(), 1);
    std::string error;
    EXPECT_FALSE(services->Query("touchsvc", error).has_value());
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(services->Start("touchsvc", error));
    EXPECT_FALSE(services->Stop("touchsvc", error));
    EXPECT_FALSE(services->ActiveDependents("touchsvc", error).has_value());
}

TEST(TimespanTest, ReadsSystemdSpans) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> ms;
    };
    // Units add up ("1h 2min" is 3600000 + 120000 ms), and a bare number is seconds. Fractions are
    // kept ("2.5s" is 2500), sub-millisecond parts are cut ("1500us" is 1), and an unknown unit or
    // a non-number gives nothing.
    const Case cases[] = {
        {"1min 30s", 90000}, {"90s", 90000}, {"250ms", 250}, {"1500us", 1}, {"1h 2min", 3720000},
        {"0", 0},            {"infinity", 0xFFFFFFFFu},     {"", std::nullopt}, {"soon", std::nullopt},
        {"5parsecs", std::nullopt}, {"2.5s", 2500},
    };
    for (const Case& c : cases) EXPECT_EQ(TimespanToMs(c.text), c.ms) << c.text;
}

}  // namespace
}  // namespace platform
