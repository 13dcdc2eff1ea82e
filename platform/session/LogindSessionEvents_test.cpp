/*
 * Runs the logind source against a private D-Bus with a fake logind from LogindTestSupport. The
 * fixture collects events, log lines and ignored signals under one mutex, since the source calls
 * back on its own bus thread while the test reads. The tests cover a missing bus and the full
 * round of sleep, lock and session switch with the delay lock. They also cover signals forged by
 * other connections under an open and a stock system policy, logind absent and restarted, and a
 * flood of senders.
 */
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/session/LogindTestSupport.h"
#include "platform/session/SessionEvents.h"
#include "testing/ScopedVariable.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"

namespace platform {
namespace {

using logind_testing::BusPolicy;
using logind_testing::Connect;
using logind_testing::FakeLogind;
using logind_testing::Intrude;
using logind_testing::Intruder;
using logind_testing::IntruderUser;
using logind_testing::LogindTakenBySender;
using logind_testing::kManager;
using logind_testing::kManagerPath;
using logind_testing::kSession;
using logind_testing::kSessionPath;
using logind_testing::PrepareForSleep;
using logind_testing::PrivateBus;
using logind_testing::SessionActive;
using logind_testing::SessionSignal;
using logind_testing::Signal;
using testing_support::ScopedVariable;
using testing_support::WaitUntil;

// A signal ignored, and who sent it.
using Ignored = std::pair<std::string, std::string>;

class LogindSessionEventsTest : public ::testing::Test {
protected:
    std::vector<SessionEvent> Events() {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }
    // Polls through WaitUntil until at least `count` events have arrived; false when that did not
    // happen in time.
    bool WaitForEvents(std::size_t count) {
        return WaitUntil([&] { return Events().size() >= count; });
    }
    SessionEvents::Handler Recorder() {
        return [this](SessionEvent event) {
            std::lock_guard<std::mutex> guard(lock_);
            events_.push_back(event);
        };
    }
    std::vector<Ignored> IgnoredSignals() {
        std::lock_guard<std::mutex> guard(lock_);
        return ignored_;
    }
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> guard(lock_);
        return log_;
    }
    // The who string and the fixed reason are what the Inhibit call must carry, as the sleep test
    // checks.
    std::unique_ptr<SessionEvents> Open() {
        return OpenLogindSessionEvents(
            "Korvex Gestara",
            [this](const std::string& line) {
                std::lock_guard<std::mutex> guard(lock_);
                log_.push_back(line);
            },
            [this](const std::string& signal, const std::string& sender) {
                std::lock_guard<std::mutex> guard(lock_);
                ignored_.emplace_back(signal, sender);
            });
    }
    // logind's own Unlock, and the wait for it: whatever reached the source
    // before it has been handled then.
    bool Settle(FakeLogind& logind) {
        const std::size_t before = Events().size();
        logind.Emit(kSessionPath, kSession, "Unlock");
        return WaitUntil([&] {
            const std::vector<SessionEvent> now = Events();
            // The new last event must be the Unlock just sent, not an earlier one, so the count is
            // compared with the one taken before.
            return now.size() > before && now.back() == SessionEvent::Unlocked;
        });
    }

    std::mutex lock_;
    std::vector<std::string> log_;
    std::vector<SessionEvent> events_;
    std::vector<Ignored> ignored_;
};

TEST_F(LogindSessionEventsTest, WithoutASystemBusThereIsNoSourceAndALogLine) {
    testing_support::TempDir folder;
    // The address points at a socket that does not exist in an empty folder, so opening the bus
    // fails.
    ScopedVariable address("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + folder.str() + "absent");
    EXPECT_EQ(Open(), nullptr);
    // Read without the lock: no source exists, so no other thread can write the log.
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].rfind("no system bus (", 0), 0u) << log_[0];
}

TEST_F(LogindSessionEventsTest, SessionSwitchLockAndSleepWithTheDelayLockHeldUntilSleepIsAllowed) {
    PrivateBus bus;
    if (bus.Address().empty()) GTEST_SKIP() << bus.Missing();
    FakeLogind logind(bus.Address());
    ASSERT_TRUE(logind.Ready());
    ScopedVariable address("DBUS_SYSTEM_BUS_ADDRESS", bus.Address());
    auto source = Open();
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(log_.empty()) << log_.front();
    // The constructor already took one delay inhibitor, before Start.
    ASSERT_EQ(logind.Inhibitors(), 1u);
    EXPECT_EQ(logind.InhibitArguments(),
              (std::vector<std::string>{"sleep", "Korvex Gestara", "closes the touch frames before sleep", "delay"}));
    source->Start(Recorder());

    logind.Emit(kManagerPath, kManager, "PrepareForSleep", "b", 1);
    ASSERT_TRUE(WaitForEvents(1));
    // Suspending is out, yet logind is still held back until AllowSleep releases the lock.
    EXPECT_TRUE(logind.InhibitorHeld(0)) << "the sleep waits";
    source->AllowSleep();
    EXPECT_FALSE(logind.InhibitorHeld(0));
    logind.Emit(kManagerPath, kManager, "PrepareForSleep", "b", 0);
    ASSERT_TRUE(WaitForEvents(2));
    // Waking makes the source take a second inhibitor, numbered 1, for the next sleep.
    ASSERT_EQ(logind.Inhibitors(), 2u) << "a new delay lock for the next sleep";
    EXPECT_TRUE(logind.InhibitorHeld(1));

    logind.Emit(kSessionPath, kSession, "Lock");
    logind.Emit(kSessionPath, kSession, "Unlock");
    // The second Active=false changes nothing, so these five signals give four events: Locked,
    // Unlocked, SwitchedAway and SwitchedBack, six in all.
    logind.SetActive(false);
    logind.SetActive(false);
    logind.SetActive(true);
    ASSERT_TRUE(WaitForEvents(6));

    // Another peer on the bus cannot pose as logind.
    sd_bus* intruder = Connect(bus.Address());
    ASSERT_NE(intruder, nullptr);
    // Neither of these may produce an event; the Unlock from logind that follows must be the
    // seventh and last.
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
    // Destroying the source closes its descriptor and so releases the lock.
    source.reset();
    EXPECT_FALSE(logind.InhibitorHeld(1)) << "released with the source";
}

// Signals another connection addresses to the source, on a bus that lets it
// (the system bus's policy lets anyone send signals to anyone): the bus names
// the sender by its unique name, so the sender must be logind's owner.
class LogindSenderTest : public LogindSessionEventsTest, public ::testing::WithParamInterface<BusPolicy> {};

// Each case uses a new intruder connection, so each adds one sender to the ignored list, named by
// the first signal it sent. The second sleep of the first case and the sleep after the forged
// owner change add nothing. Settle proves each batch was handled before the events are compared.
TEST_P(LogindSenderTest, SignalsOfAnotherConnectionChangeNothingAndEachSenderIsToldOnce) {
    PrivateBus bus(GetParam());
    if (bus.Address().empty()) GTEST_SKIP() << bus.Missing();
    FakeLogind logind(bus.Address());
    if (!logind.Ready()) GTEST_SKIP() << "logind's name cannot be owned on this bus: the system's policy lets root alone";
    ScopedVariable address("DBUS_SYSTEM_BUS_ADDRESS", bus.Address());
    auto source = Open();
    ASSERT_NE(source, nullptr);
    source->Start(Recorder());
    const uid_t user = IntruderUser(GetParam());
    SCOPED_TRACE("another connection of uid " + std::to_string(user));

    struct Case {
        const char* what;
        std::vector<Signal> signals;
        const char* told;
    };
    const Case cases[] = {
        {"sleep, twice", {PrepareForSleep(true), PrepareForSleep(true)}, "PrepareForSleep"},
        {"waking", {PrepareForSleep(false)}, "PrepareForSleep"},
        {"lock", {SessionSignal("Lock")}, "Lock"},
        {"unlock", {SessionSignal("Unlock")}, "Unlock"},
        {"the session away, then back", {SessionActive(false), SessionActive(true)}, "PropertiesChanged"},
        {"logind's name taken over, then sleep", {LogindTakenBySender(logind.Name()), PrepareForSleep(true)},
         "NameOwnerChanged"},
    };
    std::vector<Ignored> told;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = Events().size();
        const Intruder intruder = Intrude(bus.Address(), user, ::getpid(), logind.Name(), c.signals);
        ASSERT_FALSE(intruder.name.empty()) << "the intruder cannot connect";
        ASSERT_EQ(intruder.sent, c.signals.size()) << "each signal reached the source alone";
        ASSERT_TRUE(Settle(logind));
        const std::vector<SessionEvent> events = Events();
        EXPECT_EQ(std::vector<SessionEvent>(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()),
                  std::vector<SessionEvent>{SessionEvent::Unlocked})
            << "only logind's own Unlock counts";
        told.emplace_back(c.told, intruder.name);
        EXPECT_EQ(IgnoredSignals(), told) << "each sender once, by its name";
    }
    // A forged wake never reaches TakeInhibitor, so logind still has just the constructor's
    // inhibitor.
    EXPECT_EQ(logind.Inhibitors(), 1u) << "no delay lock taken for a forged wake";

    // After all the forgeries, logind's own signals still count and none of them is listed as
    // ignored.
    logind.Emit(kManagerPath, kManager, "PrepareForSleep", "b", 1);
    ASSERT_TRUE(WaitUntil([&] { return !Events().empty() && Events().back() == SessionEvent::Suspending; }));
    logind.SetActive(false);
    ASSERT_TRUE(WaitUntil([&] { return !Events().empty() && Events().back() == SessionEvent::SwitchedAway; }));
    EXPECT_EQ(IgnoredSignals(), told);
}

// The source is opened with no logind on the bus. Its session and inhibitor calls fail, but it
// still starts and follows logind's name from then on.
TEST_P(LogindSenderTest, NoSignalCountsWithoutAnOwnerAndLogindIsFollowedThroughARestart) {
    PrivateBus bus(GetParam());
    if (bus.Address().empty()) GTEST_SKIP() << bus.Missing();
    ScopedVariable address("DBUS_SYSTEM_BUS_ADDRESS", bus.Address());
    auto source = Open();
    ASSERT_NE(source, nullptr) << "a bus without logind is still watched";
    source->Start(Recorder());
    const uid_t user = IntruderUser(GetParam());
    const auto waitTold = [&](std::size_t count) { return WaitUntil([&] { return IgnoredSignals().size() >= count; }); };

    // Before logind: nobody's signal counts.
    const Intruder early = Intrude(bus.Address(), user, ::getpid(), "", {PrepareForSleep(true)});
    ASSERT_EQ(early.sent, 1u);
    ASSERT_TRUE(waitTold(1));

    auto logind = std::make_unique<FakeLogind>(bus.Address());
    if (!logind->Ready()) GTEST_SKIP() << "logind's name cannot be owned on this bus: the system's policy lets root alone";
    logind->Emit(kManagerPath, kManager, "PrepareForSleep", "b", 1);
    // The event arrives only if NameOwnerChanged from the bus gave the source the new owner.
    ASSERT_TRUE(WaitForEvents(1)) << "the bus named the new owner";

    // logind gone: again nobody's signal counts.
    logind.reset();
    const Intruder between = Intrude(bus.Address(), user, ::getpid(), "", {PrepareForSleep(false)});
    ASSERT_EQ(between.sent, 1u);
    ASSERT_TRUE(waitTold(2));

    // logind again, under a new unique name.
    logind = std::make_unique<FakeLogind>(bus.Address());
    ASSERT_TRUE(logind->Ready());
    logind->Emit(kManagerPath, kManager, "PrepareForSleep", "b", 0);
    ASSERT_TRUE(WaitForEvents(2));
    EXPECT_EQ(Events(), (std::vector<SessionEvent>{SessionEvent::Suspending, SessionEvent::Resumed}));
    EXPECT_EQ(IgnoredSignals(), (std::vector<Ignored>{{"PrepareForSleep", early.name}, {"PrepareForSleep", between.name}}));
    // The Resumed path took a new delay inhibitor from the second fake logind. The first fake
    // logind got none, because it did not exist when the source opened and only saw a sleep.
    EXPECT_EQ(logind->Inhibitors(), 1u) << "the delay lock for the next sleep, of the new logind";
}

// Runs both sender tests on an open bus policy and on the stock system policy, each with a
// readable name.
INSTANTIATE_TEST_SUITE_P(Buses, LogindSenderTest, ::testing::Values(BusPolicy::Open, BusPolicy::StockSystem),
                         [](const ::testing::TestParamInfo<BusPolicy>& info) {
                             return info.param == BusPolicy::Open ? "OpenPolicy" : "SystemPolicy";
                         });

TEST_F(LogindSessionEventsTest, AFloodOfSendersIsToldUpToABoundAndThenOnceForAll) {
    PrivateBus bus;
    if (bus.Address().empty()) GTEST_SKIP() << bus.Missing();
    FakeLogind logind(bus.Address());
    ASSERT_TRUE(logind.Ready());
    ScopedVariable address("DBUS_SYSTEM_BUS_ADDRESS", bus.Address());
    auto source = Open();
    ASSERT_NE(source, nullptr);
    source->Start(Recorder());

    std::vector<Ignored> expected;
    // Twenty distinct senders against the bound of 16: only the first 16 are reported, the 17th
    // writes the one "no more are told" line, and the rest are silent.
    for (int i = 0; i < 20; ++i) {
        const Intruder intruder = Intrude(bus.Address(), ::geteuid(), ::getpid(), logind.Name(), {SessionSignal("Lock")});
        ASSERT_EQ(intruder.sent, 1u);
        if (expected.size() < 16) expected.emplace_back("Lock", intruder.name);
    }
    ASSERT_TRUE(Settle(logind));
    // Only logind's Unlock from Settle counts.
    EXPECT_EQ(Events(), std::vector<SessionEvent>{SessionEvent::Unlocked});
    EXPECT_EQ(IgnoredSignals(), expected);
    const std::vector<std::string> log = Log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) { return line.find("no more are told") != std::string::npos; }),
              1)
        << ::testing::PrintToString(log);
}

}  // namespace
}  // namespace platform
