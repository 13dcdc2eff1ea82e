#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/session/LogindTestSupport.h"
#include "platform/session/SessionEvents.h"
#include "testing/ScopedVariable.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"

namespace platform {
namespace {

using logind_testing::Connect;
using logind_testing::FakeLogind;
using logind_testing::kManager;
using logind_testing::kManagerPath;
using logind_testing::kSession;
using logind_testing::kSessionPath;
using logind_testing::PrivateBus;
using testing_support::ScopedVariable;
using testing_support::WaitUntil;

class LogindSessionEventsTest : public ::testing::Test {
protected:
    std::vector<SessionEvent> Events() {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }
    bool WaitForEvents(std::size_t count) {
        return WaitUntil([&] { return Events().size() >= count; });
    }
    SessionEvents::Handler Recorder() {
        return [this](SessionEvent event) {
            std::lock_guard<std::mutex> guard(lock_);
            events_.push_back(event);
        };
    }

    std::vector<std::string> log_;
    std::mutex lock_;
    std::vector<SessionEvent> events_;
};

TEST_F(LogindSessionEventsTest, WithoutASystemBusThereIsNoSourceAndALogLine) {
    testing_support::TempDir folder;
    ScopedVariable address("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + folder.str() + "absent");
    EXPECT_EQ(OpenLogindSessionEvents("Korvex Gestara", [&](const std::string& line) { log_.push_back(line); }),
              nullptr);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].rfind("no system bus (", 0), 0u) << log_[0];
}

TEST_F(LogindSessionEventsTest, SessionSwitchLockAndSleepWithTheDelayLockHeldUntilSleepIsAllowed) {
    PrivateBus bus;
    if (bus.Address().empty()) GTEST_SKIP() << bus.Missing();
    FakeLogind logind(bus.Address());
    ASSERT_TRUE(logind.Ready());
    ScopedVariable address("DBUS_SYSTEM_BUS_ADDRESS", bus.Address());
    auto source = OpenLogindSessionEvents("Korvex Gestara", [&](const std::string& line) { log_.push_back(line); });
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(log_.empty()) << log_.front();
    ASSERT_EQ(logind.Inhibitors(), 1u);
    EXPECT_EQ(logind.InhibitArguments(),
              (std::vector<std::string>{"sleep", "Korvex Gestara", "closes the touch frames before sleep", "delay"}));
    source->Start(Recorder());

    logind.Emit(kManagerPath, kManager, "PrepareForSleep", "b", 1);
    ASSERT_TRUE(WaitForEvents(1));
    EXPECT_TRUE(logind.InhibitorHeld(0)) << "the sleep waits";
    source->AllowSleep();
    EXPECT_FALSE(logind.InhibitorHeld(0));
    logind.Emit(kManagerPath, kManager, "PrepareForSleep", "b", 0);
    ASSERT_TRUE(WaitForEvents(2));
    ASSERT_EQ(logind.Inhibitors(), 2u) << "a new delay lock for the next sleep";
    EXPECT_TRUE(logind.InhibitorHeld(1));

    logind.Emit(kSessionPath, kSession, "Lock");
    logind.Emit(kSessionPath, kSession, "Unlock");
    logind.SetActive(false);
    logind.SetActive(false);
    logind.SetActive(true);
    ASSERT_TRUE(WaitForEvents(6));

    // Another peer on the bus cannot pose as logind.
    sd_bus* intruder = Connect(bus.Address());
    ASSERT_NE(intruder, nullptr);
    sd_bus_emit_signal(intruder, kManagerPath, kManager, "PrepareForSleep", "b", 1);
    sd_bus_emit_signal(intruder, kSessionPath, kSession, "Lock", nullptr);
    // The bus answers only after it has routed what the intruder sent before.
    sd_bus_call_method(intruder, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                       nullptr, nullptr, nullptr);
    sd_bus_flush_close_unref(intruder);
    logind.Emit(kSessionPath, kSession, "Unlock");
    ASSERT_TRUE(WaitForEvents(7));
    EXPECT_EQ(Events(), (std::vector<SessionEvent>{SessionEvent::Suspending, SessionEvent::Resumed,
                                                   SessionEvent::Locked, SessionEvent::Unlocked,
                                                   SessionEvent::SwitchedAway, SessionEvent::SwitchedBack,
                                                   SessionEvent::Unlocked}));
    source.reset();
    EXPECT_FALSE(logind.InhibitorHeld(1)) << "released with the source";
}

}  // namespace
}  // namespace platform
