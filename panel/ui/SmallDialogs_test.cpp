#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commonlib/loop/HeadlessEventLoop.h"
#include "panel/ui/HintPresenter.h"
#include "panel/ui/NuboRemotePresenter.h"
#include "panel/ui/ToolsPresenter.h"
#include "platform/clock/FakeClock.h"
#include "platform/notifier/RecordingNotifier.h"
#include "platform/process/FakeProcessControl.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

struct FakeHintView final : HintView {
    std::string title;
    std::string message;
    std::string ok;
    bool okEnabled = false;
    std::vector<bool> ends;

    void SetTitle(const std::string& t) override { title = t; }
    void SetMessage(const std::string& m) override { message = m; }
    void SetOk(const std::string& label, bool enabled) override {
        ok = label;
        okEnabled = enabled;
    }
    void End(bool result) override { ends.push_back(result); }
};

class HintPresenterTest : public ::testing::Test {
protected:
    void Tick(int count) {
        for (int i = 0; i < count; ++i) {
            clock_.AdvanceMs(HintPresenter::kTickMs);
            loop_.RunPending();
        }
    }

    platform::FakeClock clock_;
    HeadlessEventLoop loop_{clock_};
    FakeHintView view_;
};

TEST_F(HintPresenterTest, TenUnlocksAfterElevenTicks) {
    HintPresenter hint(loop_, view_, "Warning", "Hint here", 10);
    hint.Start();
    EXPECT_EQ(view_.title, "Warning");
    EXPECT_EQ(view_.message, "Hint here");
    EXPECT_EQ(view_.ok, "&OK(10)");
    EXPECT_FALSE(view_.okEnabled);
    hint.Ok();
    EXPECT_TRUE(view_.ends.empty());
    Tick(10);
    EXPECT_EQ(view_.ok, "&OK(0)");
    EXPECT_FALSE(view_.okEnabled);
    Tick(1);
    EXPECT_EQ(view_.ok, "&OK");
    EXPECT_TRUE(view_.okEnabled);
    EXPECT_FALSE(loop_.IsTimerRunning(HintPresenter::kCountdownTimer));
    hint.Ok();
    EXPECT_EQ(view_.ends, std::vector<bool>{true});
}

TEST_F(HintPresenterTest, ZeroStartsEnabledWithoutATimerAndCancelStopsTheCount) {
    {
        HintPresenter hint(loop_, view_, "Warning", "Hint here", 0);
        hint.Start();
        EXPECT_EQ(view_.ok, "&OK");
        EXPECT_TRUE(view_.okEnabled);
        EXPECT_FALSE(loop_.IsTimerRunning(HintPresenter::kCountdownTimer));
    }
    HintPresenter hint(loop_, view_, "Warning", "Hint here", 10);
    hint.Start();
    Tick(3);
    hint.Cancel();
    EXPECT_EQ(view_.ends, std::vector<bool>{false});
    EXPECT_FALSE(loop_.IsTimerRunning(HintPresenter::kCountdownTimer));
    Tick(3);
    EXPECT_EQ(view_.ok, "&OK(7)");
}

struct FakeNuboView final : NuboRemoteView {
    bool connectEnabled = true;
    std::vector<bool> ends;
    void SetConnectEnabled(bool enabled) override { connectEnabled = enabled; }
    void End(bool connected) override { ends.push_back(connected); }
};

TEST(NuboRemotePresenterTest, ConnectWaitsForAValidAddress) {
    FakeNuboView view;
    NuboRemotePresenter nubo(view);
    nubo.Start();
    EXPECT_FALSE(view.connectEnabled);
    nubo.Connect();
    EXPECT_TRUE(view.ends.empty());
    for (const char* bad : {"", "192.168.1", "192.168.1.256", "1.2.3.4 ", "a.b.c.d", "::1"}) {
        nubo.OnAddressChanged(bad);
        EXPECT_FALSE(view.connectEnabled) << bad;
    }
    nubo.OnAddressChanged("192.168.1.20");
    EXPECT_TRUE(view.connectEnabled);
    nubo.Connect();
    EXPECT_EQ(view.ends, std::vector<bool>{true});
}

TEST(ToolsPresenterTest, StartPassesTheDeviceAsItsOwnArgumentOrNothing) {
    platform::FakeProcessControl processes;
    platform::RecordingNotifier notifier;
    std::vector<std::string> errors;
    const auto log = [&](const std::string& line) { errors.push_back(line); };
    ToolsPresenter withDevice(processes, notifier, "/opt/korvex/", "KX0001 /q", log);
    EXPECT_TRUE(withDevice.Start());
    ToolsPresenter without(processes, notifier, "/opt/korvex/", "", log);
    EXPECT_TRUE(without.Start());
    ASSERT_EQ(processes.started.size(), 2u);
    EXPECT_EQ(processes.started[0].path, "/opt/korvex/Scopewell");
    EXPECT_EQ(processes.started[0].args, (std::vector<std::string>{"/diagnose", "KX0001 /q"}));
    EXPECT_TRUE(processes.started[1].args.empty());
    EXPECT_TRUE(notifier.Notices().empty());
    EXPECT_TRUE(errors.empty());
}

TEST(ToolsPresenterTest, AToolThatCannotStartGivesTheErrorBoxAndALogLine) {
    testing_support::TempDir folder;
    platform::RecordingNotifier notifier;
    std::vector<std::string> errors;
    ToolsPresenter tools(platform::SystemProcessControl(), notifier, folder.path().string() + "/", "KX0001",
                         [&](const std::string& line) { errors.push_back(line); });
    EXPECT_FALSE(tools.Start());
    ASSERT_EQ(notifier.Notices().size(), 1u);
    EXPECT_EQ(notifier.Notices()[0].title, "Error");
    const std::string expected = "ShellExecute: " + folder.path().string() + "/Scopewell,ret:[0], lastError:";
    EXPECT_EQ(notifier.Notices()[0].text.rfind(expected, 0), 0u) << notifier.Notices()[0].text;
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(expected, 0), 0u);
}

}  // namespace
}  // namespace KX_MT_Service
