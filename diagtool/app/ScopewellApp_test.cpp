/*
 * Tests the single-instance application in two ways. A table checks which argument lists count as
 * the q switch. The other tests run two instances in one process. The first instance's dialog runs
 * on a thread and records the requests that later starts send it, and a second instance then
 * either brings it forward or asks it to close. When the first will not close, the second gives up
 * after about 15 s on a fake clock and exits with 1. The program and runtime folders are temporary
 * directories owned by the fixture.
 */
#include "diagtool/app/ScopewellApp.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include "diagtool/ui/ScopewellDlg.h"
#include "platform/clock/FakeClock.h"
#include "platform/files/ProgramFolder.h"
#include "testing/ScopedVariable.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"

namespace scopewell {
namespace {

TEST(ScopewellAppTest, OnlyTheFirstArgumentCanBeTheQSwitch) {
    struct Case {
        std::vector<std::string> args;
        bool quit;
    };
    // Only the first argument is read: "/Qx" counts even with more arguments after it, "/q" in
    // second place does not, "/" is too short, and an empty list is no switch.
    const Case cases[] = {
        {{"/q"}, true},          {{"\\Q"}, true},  {{"/quit"}, true}, {{"/Qx", "more"}, true},
        {{"-q"}, false},         {{"q"}, false},   {{"/"}, false},    {{""}, false},
        {{"KX0001", "/q"}, false}, {{"/s"}, false}, {{}, false},
    };
    for (const Case& c : cases) {
        // Streams the first argument, or "(none)", so a failing row can be told apart.
        EXPECT_EQ(IsQuitSwitch(c.args), c.quit) << (c.args.empty() ? "(none)" : c.args[0]);
    }
}

// Two starts of the tool in one process: the lock and the channel are files
// and sockets of the runtime folder, which is what tells instances apart.
class ScopewellInstancesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Points the program folder at the temporary one so the wb.txt check reads it; TearDown
        // resets it to empty.
        platform::OverrideProgramFolder(program_.str());
    }
    void TearDown() override {
        platform::OverrideProgramFolder("");
    }

    // The first instance, run on a thread: its dialog records requests and
    // ends on a close request unless it hangs.
    std::future<int> StartFirst(bool hangs = false) {
        // The promise is set inside the dialog, after the handler is installed, so StartFirst
        // returns only once the first instance is running and can take requests.
        std::promise<void> running;
        std::future<void> ready = running.get_future();
        auto code = std::async(std::launch::async, [this, hangs, running = std::move(running)]() mutable {
            return first_.InitInstance({}, [&](CScopewellApp& app, bool generic) {
                // Runs on the request channel's thread; it notifies under lock_ so the waiting
                // dialog re-checks its predicate.
                app.SetRequestHandler([this](std::int32_t request) {
                    std::lock_guard<std::mutex> inner(lock_);
                    requests_.push_back(request);
                    changed_.notify_all();
                });
                std::unique_lock<std::mutex> guard(lock_);
                generic_ = generic;
                running.set_value();
                // Ends on Release, or, unless `hangs`, once the latest request is a close; a
                // hanging dialog ignores closes.
                changed_.wait(guard, [&] {
                    return release_ || (!hangs && !requests_.empty() && requests_.back() == kToolRequestClose);
                });
                return 0;
            });
        });
        ready.wait();
        return code;
    }
    std::vector<std::int32_t> Requests() {
        std::lock_guard<std::mutex> guard(lock_);
        return requests_;
    }
    void Release() {
        std::lock_guard<std::mutex> guard(lock_);
        release_ = true;
        changed_.notify_all();
    }

    testing_support::TempDir runtime_;
    // Members are built in declaration order, so the temporary runtime folder exists before the
    // variable names it, and both exist before first_ is built.
    testing_support::ScopedVariable runtimeDir_{"KORVEX_RUNTIME_DIR", runtime_.path().string()};
    testing_support::TempDir program_;
    CScopewellApp first_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::int32_t> requests_;
    bool generic_ = false;
    bool release_ = false;
};

TEST_F(ScopewellInstancesTest, ASecondStartBringsTheFirstToTheFrontAndTheQSwitchClosesIt) {
    // Written before the first start, so its dialog receives genericReceiver true, which is
    // checked next; reading generic_ is ordered after the write by the promise and ready.wait().
    std::ofstream(program_.str() + "wb.txt") << "\n";
    std::future<int> first = StartFirst();
    EXPECT_TRUE(generic_);

    CScopewellApp second;
    const auto noDialog = [](CScopewellApp&, bool) -> int {
        ADD_FAILURE() << "a second instance runs no dialog";
        return 9;
    };
    // A plain argument only asks for the front, returns 0 and runs no dialog; the request arrives
    // asynchronously, hence the wait below.
    EXPECT_EQ(second.InitInstance({"KX0001"}, noDialog), 0);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return !Requests().empty(); }));
    EXPECT_EQ(Requests(), std::vector<std::int32_t>{kToolRequestShow});
    // A close waits for the first instance to end, so once it returns 0 the close is already
    // recorded and the list is checked without waiting.
    EXPECT_EQ(second.InitInstance({"/quit"}, noDialog), 0);
    EXPECT_EQ(Requests(), (std::vector<std::int32_t>{kToolRequestShow, kToolRequestClose}));
    EXPECT_EQ(first.get(), 0);

    // Nothing runs now: the q switch has nothing to close.
    EXPECT_EQ(second.InitInstance({"/q"}, noDialog), 0);
}

TEST_F(ScopewellInstancesTest, AQuitWaitsFifteenSecondsForAToolThatDoesNotClose) {
    // No wb.txt here, so the dialog gets false; `true` makes it ignore the close.
    std::future<int> first = StartFirst(true);
    EXPECT_FALSE(generic_);
    platform::FakeClock clock;
    // The fake clock advances by itself, so the 15 s wait is measured on it rather than in real
    // time.
    clock.SetAutoAdvance(true);
    CScopewellApp second(clock);
    const std::uint64_t start = clock.NowMs();
    // A timed-out close gives exit code 1; the dialog that returns 9 must not run.
    EXPECT_EQ(second.InitInstance({"/q"}, [](CScopewellApp&, bool) { return 9; }), 1);
    EXPECT_GE(clock.NowMs() - start, 15000u);
    // The window is 15000 to 17000 ms of fake time, which allows the last poll to overshoot.
    EXPECT_LT(clock.NowMs() - start, 17000u);
    // Lets the hung dialog end so the thread's future completes with 0.
    Release();
    EXPECT_EQ(first.get(), 0);
}

}  // namespace
}  // namespace scopewell
