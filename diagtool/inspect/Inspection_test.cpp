/*
 * Drives Inspection against a simulated HID system, fake clocks, fake process control, an
 * in-memory registry and a recording view, then checks the report log, the process table, the
 * stored restore path and the packed archive. ImmediateLoop runs each posted view task at once on
 * the posting thread, so RecordingView gets the events in the order the inspection thread posts
 * them. MakeFrame builds the device from a serial and must come before HoldBulkInterface and
 * MakeInspection. The passing test runs on the system clock; tests given a FakeClock advance time
 * themselves to step the open retries.
 */
#include "diagtool/inspect/Inspection.h"

#include <gtest/gtest.h>

#include "commonlib/archive/ArchiveTestSupport.h"
#include "commonlib/device/sim/SimulatedHidSystem.h"
#include "commonlib/text/StringHelpers.h"
#include "diagtool/control/TouchSoftwareControl.h"
#include "diagtool/testing/HeldFrame.h"
#include "diagtool/testing/ToolFixture.h"
#include "platform/clock/FakeClock.h"
#include "platform/notifier/RecordingNotifier.h"
#include "platform/process/FakeProcessControl.h"
#include "platform/registry/MemoryRegistryStore.h"
#include "platform/service/FakeServiceControl.h"
#include "testing/WaitUntil.h"

namespace scopewell {
namespace {

// Runs posted tasks at once, as the UI thread would, one at a time.
class ImmediateLoop final : public UiLoop {
public:
    // The task runs on the inspection thread that posts it; the mutex keeps two tasks from
    // overlapping if posts come from more than one thread.
    void Post(std::function<void()> task) override {
        std::lock_guard<std::mutex> guard(lock_);
        task();
    }

private:
    std::mutex lock_;
};

// Records each view call as one word ("started", "step", "pass", "fail", "restored"), so tests can
// check the order of the calls.
class RecordingView final : public InspectionView {
public:
    void ShowInspectionStarted() override { Add("started"); }
    void StepProgress() override { Add("step"); }
    void ShowResult(bool passed) override { Add(passed ? "pass" : "fail"); }
    void RestoreControls() override { Add("restored"); }
    // Returns a copy taken under the lock, so the test can index it while the inspection thread
    // may still be appending.
    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }

private:
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back(event);
    }
    mutable std::mutex lock_;
    std::vector<std::string> events_;
};

class InspectionTest : public testing_tool::ToolFixture {
protected:
    void SetUp() override {
        ToolFixture::SetUp();
        UseOwnRuntimeDir();
    }
    // system_ is dereferenced by HoldBulkInterface and MakeInspection, so this must run first in
    // every test.
    void MakeFrame(const std::string& serial) {
        system_ = testing_tool::MakeLightFrame(serial);
        frame_.path = testing_tool::FrameInterfacePath(*system_);
        frame_.serial = KX_MT_Service::StringToWideString(serial);
    }
    void HoldBulkInterface() { testing_tool::HoldBulkInterface(*system_, frame_.path); }
    // The given clock drives the inspection, while serviceClock_ stays a separate fixed clock for
    // the touch software control.
    std::unique_ptr<Inspection> MakeInspection(platform::Clock& clock) {
        // The two trailing braces give default SamplingSettings and TerminateTimes; only
        // startTimeoutMs is changed below.
        InspectionDeps deps{*system_,      clock, notifier_, processes_, registry_, touchSoftware_, loop_, view_,
                            program_.str(), logPath_, "support@example.org", {}, {}};
        // Runs on real time may be slow to start the light tables on a busy machine.
        deps.settings.startTimeoutMs = 120000;
        return std::make_unique<Inspection>(deps);
    }

    std::unique_ptr<KX_MT_Service::SimulatedHidSystem> system_;
    FrameRecord frame_;
    platform::FakeClock serviceClock_;
    platform::FakeServiceControl services_{serviceClock_};
    platform::RecordingNotifier notifier_;
    platform::MemoryRegistryStore registry_;
    // Members are built in declaration order, so this line must stay below services_,
    // serviceClock_ and registry_, which it is handed.
    TouchSoftwareControl touchSoftware_{services_, serviceClock_, registry_};
    platform::FakeProcessControl processes_;
    ImmediateLoop loop_;
    RecordingView view_;
};

// Sets up two programs inside the program folder and one panel of the same name elsewhere, to show
// that only the folder's own programs are ended.
TEST_F(InspectionTest, APassingInspectionEndsTheProgramsRestartsThePanelAndPacksTheReport) {
    MakeFrame("KX0000000042");
    processes_.processes[7001] = {program_.str() + "panel"};
    processes_.processes[7002] = {program_.str() + "console"};
    processes_.processes[7003] = {"/elsewhere/panel"};
    auto inspection = MakeInspection(platform::SystemClock());
    ASSERT_TRUE(inspection->Start(frame_));
    // The first inspection is still running, so a second Start is refused.
    EXPECT_FALSE(inspection->Start(frame_));
    inspection->Join();
    EXPECT_FALSE(inspection->IsRunning());

    const std::string log = Log();
    std::size_t at = 0;
    // Each search starts at the previous match's start, so the lines must appear in this order,
    // and the loop names the missing line.
    for (const char* line : {"[DiagnoseStart]\n", "\t[AdviceHint:\nNotes:\n", "[TryToOpenBulkDevice SUCCESS]\n",
                             "[DiagnoseHardware]\n", "Vitalscan sample completed. Score:1453\n",
                             "[DiagnoseHardware SUCCESS]\n",
                             "Nothing unexpected found.\n\nIf the problem is not solved, click \"Send Inspection Report\" for "
                             "turning to support@example.org.\n",
                             "[DiagnoseEnd]\n\n"}) {
        const std::size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n---\n" << log;
        at = found;
    }
    // Results are kept per serial, so a serial never inspected gives no value at all.
    EXPECT_EQ(inspection->LastResult(u"KX0000000042"), true);
    EXPECT_FALSE(inspection->LastResult(u"KX0000000043").has_value());

    // The panel was asked to quit and is gone, the console killed, the other panel spared;
    // the panel came back with "/s" and the stored path is cleared.
    EXPECT_EQ(processes_.killed, std::vector<int>{7002});
    EXPECT_FALSE(processes_.processes.count(7001));
    EXPECT_TRUE(processes_.processes.count(7003));
    // Two starts: the quit request to the panel, then its detached restart with "/s".
    ASSERT_EQ(processes_.started.size(), 2u);
    EXPECT_EQ(processes_.started[0].args, std::vector<std::string>{"/q"});
    EXPECT_EQ(processes_.started[1].path, program_.str() + "panel");
    EXPECT_EQ(processes_.started[1].args, std::vector<std::string>{"/s"});
    EXPECT_TRUE(processes_.started[1].detached);
    EXPECT_EQ(registry_.GetString(platform::RegistryHive::CurrentUser, kRestoreKey, kRestoreValue), "");

    // Only the first and last two events are fixed; the number of progress steps in between is not
    // checked.
    const std::vector<std::string> events = view_.Events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "started");
    EXPECT_EQ(events[events.size() - 2], "pass");
    EXPECT_EQ(events.back(), "restored");

    const std::string archive = inspection->LastArchivePath();
    // The archive is named "<serial>.vsr" in the report folder, e.g. "KX0000000042.vsr".
    EXPECT_EQ(archive, ReportFolder() + "KX0000000042.vsr");
    std::vector<std::string> order;
    // Reads the masked archive back and fills order with the entry names as stored: the raw sample
    // first, then the log.
    const auto entries = KX_MT_Service::testing_archive::ReadMaskedArchive(archive, std::nullopt, &order);
    ASSERT_TRUE(entries.has_value());
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], "KX0000000042.vsd");
    EXPECT_EQ(order[1], "Scopewell.log");
    // The packed log already holds the run's closing line, so the log is written out before the
    // archive is built.
    EXPECT_NE(entries->at("Scopewell.log").find("[DiagnoseEnd]\n\n"), std::string::npos);
}

// The bulk interface is held elsewhere, and a restore path is stored as if an earlier run had been
// interrupted with the panel ended.
TEST_F(InspectionTest, ABulkInterfaceHeldElsewhereIsRetriedUntilCancel) {
    MakeFrame("KX0000000007");
    HoldBulkInterface();
    registry_.SetString(platform::RegistryHive::CurrentUser, kRestoreKey, kRestoreValue, program_.str() + "panel");
    platform::FakeClock clock;
    auto inspection = MakeInspection(clock);
    ASSERT_TRUE(inspection->Start(frame_));
    // Tries every second of the clock, for as long as it takes.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(testing_support::WaitUntil([&] { return inspection->IsRunning(); }));
        clock.AdvanceMs(1000);
    }
    // A removal of some other device leaves the inspection running.
    inspection->OnFrameRemoved(u"\\\\?\\HID#OTHER");
    EXPECT_TRUE(inspection->IsRunning());
    // The frame's own path in upper case still matches, since removed paths compare without case.
    inspection->OnFrameRemoved(KX_MT_Service::StringToWideString(
        [&] {
            std::string upper = KX_MT_Service::WideStringToString(frame_.path);
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return upper;
        }()));
    inspection->Join();
    const std::string log = Log();
    // Cancelling gives the "Diagnosis canceled" hint and neither an open failure nor a hardware
    // diagnosis.
    EXPECT_NE(log.find("\t[AdviceHint:\nDiagnosis canceled\n]\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Bulk device open failed."), std::string::npos);
    EXPECT_EQ(log.find("[DiagnoseHardware]"), std::string::npos);
    // A cancelled inspection is recorded and shown as a fail.
    EXPECT_EQ(inspection->LastResult(u"KX0000000007"), false);
    EXPECT_EQ(view_.Events()[view_.Events().size() - 2], "fail");
    // The panel an interrupted run left behind is started again.
    ASSERT_EQ(processes_.started.size(), 1u);
    EXPECT_EQ(processes_.started[0].args, std::vector<std::string>{"/s"});
}

// Resetting the pointer runs the destructor, which cancels and joins, so the log already ends the
// run when the next line reads it.
TEST_F(InspectionTest, ClosingWhileAnInspectionRunsCancelsAndWaitsForIt) {
    MakeFrame("KX0000000008");
    HoldBulkInterface();
    platform::FakeClock clock;
    auto inspection = MakeInspection(clock);
    ASSERT_TRUE(inspection->Start(frame_));
    inspection.reset();
    EXPECT_NE(Log().find("[DiagnoseEnd]\n\n"), std::string::npos);
}

}  // namespace
}  // namespace scopewell
