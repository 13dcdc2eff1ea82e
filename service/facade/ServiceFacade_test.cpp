/*
 * Tests the service facade around the gesture server host. It covers the digitizer gate as a pure
 * decision table through DecideDigitizerPass, and live through ShouldSendToDigitizer before and
 * after InitGestureServer starts the gesture machine. It also covers the order and failure stops
 * of InitGestureServer, the single lazily built host, and the forwarders and user-interface
 * replies. Each fixture test starts with no host and a gesture layer installed over state_. The
 * tests set the server's answers through state_ fields and read back the calls recorded there.
 * Teardown removes the layer and puts enableTouch back to 1, so the global flag cannot leak into
 * the next test.
 */
#include "service/facade/ServiceFacade.h"

#include <gtest/gtest.h>

#include <iterator>
#include <regex>
#include <thread>
#include <vector>

#include "commonlib/log/ErrorLog.h"

#include "service/facade/GestureServerHost.h"
#include "service/facade/testing/FakeGestureLayer.h"
#include "testing/TempDir.h"

namespace KX_MT_Service {
namespace {

using facade_testing::FakeInputExecutor;
using facade_testing::FakeLayerState;
using facade_testing::MakeFakeLayer;

// The text of a configuration file, apart from the built-in text "<multitouch/>".
constexpr const char* kFileText = "<multitouch file=\"1\"/>";

class FacadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The host is destroyed before the layer is installed, so the next GetGestureServerHost
        // builds its server from this test's layer rather than keeping one from an earlier test.
        DestroyGestureServerHost();
        InstallGestureLayer(MakeFakeLayer(state_));
        enableTouch.store(1);
        // The executor is required and switched on because an absent or disabled executor lets
        // every point pass, which would hide the gesture machine's answer.
        ISendInputExecutor* executor = GetSendInputExecutor();
        ASSERT_NE(executor, nullptr);
        executor->SetEnabled(true);
    }
    void TearDown() override {
        // The global host, layer and enableTouch outlive the fixture, so each is reset here for
        // the next test.
        DestroyGestureServerHost();
        InstallGestureLayer({});
        enableTouch.store(1);
    }

    // The installed layer shares this state. A test that replaces state_ must install the layer
    // again, as InitFailures does, or the old state keeps receiving the calls.
    std::shared_ptr<FakeLayerState> state_ = std::make_shared<FakeLayerState>();
};

// The gate's truth table. Gate states: not set; set but the gesture machine not
// yet created; set and answering yes; set and answering no.
enum class Gate { Unset, NotReady, Yes, No };
// Absent is passed as a null executor, which the gate treats as simulation switched off.
enum class Executor { Absent, Enabled, Disabled };

struct GateRow {
    Gate gate;
    Executor executor;
    std::int32_t touchEnabled;
    // The value DecideDigitizerPass must return for this row.
    bool expected;
};

// With touch enabled, a disabled or absent executor passes every point; with an enabled executor
// only Gate::Yes passes. A touchEnabled of 0 blocks every row. The -5 row passes, so only 0 counts
// as switched off.
const GateRow kGateTable[] = {
    {Gate::Unset, Executor::Enabled, 1, false},
    {Gate::Unset, Executor::Disabled, 1, true},
    {Gate::Unset, Executor::Absent, 1, true},
    {Gate::NotReady, Executor::Enabled, 1, false},
    {Gate::NotReady, Executor::Disabled, 1, true},
    {Gate::NotReady, Executor::Absent, 1, true},
    {Gate::Yes, Executor::Enabled, 1, true},
    {Gate::Yes, Executor::Disabled, 1, true},
    {Gate::Yes, Executor::Absent, 1, true},
    {Gate::No, Executor::Enabled, 1, false},
    {Gate::No, Executor::Disabled, 1, true},
    {Gate::No, Executor::Absent, 1, true},
    {Gate::Unset, Executor::Disabled, 0, false},
    {Gate::NotReady, Executor::Absent, 0, false},
    {Gate::Yes, Executor::Enabled, 0, false},
    {Gate::Yes, Executor::Disabled, 0, false},
    {Gate::No, Executor::Disabled, 0, false},
    {Gate::Yes, Executor::Enabled, -5, true},
};

TEST(DigitizerGateTest, TruthTable) {
    for (const GateRow& row : kGateTable) {
        int gateCalls = 0;
        TouchPointFunction gate;
        if (row.gate != Gate::Unset) {
            // The gate checks that the point's six values reach it unchanged (4, 1, 100, 200, 30,
            // 40) and counts its calls for the check below.
            gate = [&gateCalls, answer = row.gate == Gate::Yes](int id, int kind, int x, int y, int w, int h) {
                ++gateCalls;
                EXPECT_EQ(id, 4);
                EXPECT_EQ(kind, 1);
                EXPECT_EQ(x, 100);
                EXPECT_EQ(y, 200);
                EXPECT_EQ(w, 30);
                EXPECT_EQ(h, 40);
                return answer;
            };
        }
        FakeInputExecutor executor;
        executor.SetEnabled(row.executor == Executor::Enabled);
        const ISendInputExecutor* executorPtr = row.executor == Executor::Absent ? nullptr : &executor;
        // Unset rows still pass ready as true with an empty gate, so an unset gate is tested apart
        // from a machine that is not ready.
        const bool ready = row.gate != Gate::NotReady;
        EXPECT_EQ(DecideDigitizerPass(gate, ready, executorPtr, row.touchEnabled, 4, 1, 100, 200, 30, 40),
                  row.expected)
            << "gate " << static_cast<int>(row.gate) << " executor " << static_cast<int>(row.executor)
            << " enableTouch " << row.touchEnabled;
        // The gesture machine sees every point once it exists, whatever the result.
        EXPECT_EQ(gateCalls, (row.gate == Gate::Yes || row.gate == Gate::No) ? 1 : 0);
    }
}

TEST_F(FacadeTest, GateFollowsTheGestureMachineOnceInitialised) {
    // Before the gesture machine exists the entry is not called.
    EXPECT_FALSE(ShouldSendToDigitizer(1, 0, 10, 10, 5, 5));
    EXPECT_TRUE(state_->gateCalls.empty());

    // With state_ left as the fixture made it, every init step succeeds, so the return value is 0
    // here.
    ASSERT_EQ(InitGestureServer("<multitouch/>", "/etc/korvex/config.xml"), 0);
    state_->gateAnswer = false;
    EXPECT_FALSE(ShouldSendToDigitizer(1, 0, 10, 10, 5, 5));
    state_->gateAnswer = true;
    EXPECT_TRUE(ShouldSendToDigitizer(1, 1, 11, 12, 5, 5));
    // Only the two calls after init reach the gate; the call made before init is not counted.
    ASSERT_EQ(state_->gateCalls.size(), 2u);
    EXPECT_EQ(state_->gateCalls[1], (std::vector<int>{1, 1, 11, 12, 5, 5}));

    // Simulation off: every point goes on, whatever the machine says.
    state_->gateAnswer = false;
    // With the machine answering no, a disabled executor still lets the point through.
    GetSendInputExecutor()->SetEnabled(false);
    EXPECT_TRUE(ShouldSendToDigitizer(1, 2, 11, 12, 5, 5));

    // Touch switched off: nothing goes on.
    enableTouch.store(0);
    // enableTouch 0 overrides the disabled executor and blocks the point.
    EXPECT_FALSE(ShouldSendToDigitizer(1, 2, 11, 12, 5, 5));
}

TEST_F(FacadeTest, InitLoadsBuiltInThenFileAndStartsTheMachine) {
    testing_support::TempDir dir;
    dir.WriteFile("config.xml", kFileText);
    ASSERT_EQ(InitGestureServer("<multitouch/>", dir.str() + "config.xml"), 0);
    // The built-in text is loaded before the file's text, each as given, so the file's options are
    // applied last.
    EXPECT_EQ(state_->loadedSources, (std::vector<std::string>{"<multitouch/>", kFileText}));
    // The host keeps the file's text as its configuration text.
    EXPECT_EQ(GetGestureServerHost().ConfigText(), kFileText);
    EXPECT_EQ(state_->createTouchManagerCalls, 1);
    EXPECT_EQ(state_->enableCalls, 1);

    // The machine's touch output is the server's touch entry, answer included.
    ASSERT_TRUE(state_->touchOutput);
    state_->touchAnswer = false;
    EXPECT_FALSE(state_->touchOutput(3, 0, 1, 2, 3, 4));
    state_->touchAnswer = true;
    EXPECT_TRUE(state_->touchOutput(3, 1, 5, 6, 7, 8));
    EXPECT_EQ(state_->touches, (std::vector<std::vector<int>>{{3, 0, 1, 2, 3, 4}, {3, 1, 5, 6, 7, 8}}));
}

// Each step of init stops the ones after it. For example, "file fails" loads two sources but
// creates no machine, and "machine cannot be created" makes one create call but no enable call. A
// file result of 2 fails like -1, so any non-zero result is a failure.
TEST_F(FacadeTest, InitFailures) {
    struct Case {
        const char* what;
        int builtInResult;
        int fileResult;
        bool createResult;
        bool enableResult;
        std::size_t loads;
        int creates;
        int enables;
    };
    const Case cases[] = {
        {"built-in text fails", -1, 0, true, true, 1, 0, 0},
        {"file fails", 0, -1, true, true, 2, 0, 0},
        {"file gives another non-zero result", 0, 2, true, true, 2, 0, 0},
        {"machine cannot be created", 0, 0, false, true, 2, 1, 0},
        {"machine cannot be enabled", 0, 0, true, false, 2, 1, 1},
    };
    for (const Case& c : cases) {
        // The host keeps its server, so each case needs a fresh host built over its own state with
        // its own results.
        DestroyGestureServerHost();
        state_ = std::make_shared<FakeLayerState>();
        state_->builtInResult = c.builtInResult;
        state_->fileResult = c.fileResult;
        state_->createTouchManagerResult = c.createResult;
        state_->enableResult = c.enableResult;
        InstallGestureLayer(MakeFakeLayer(state_));
        EXPECT_EQ(InitGestureServer("<multitouch/>", "/x/config.xml"), -1) << c.what;
        EXPECT_EQ(state_->loadedSources.size(), c.loads) << c.what;
        EXPECT_EQ(state_->createTouchManagerCalls, c.creates) << c.what;
        EXPECT_EQ(state_->enableCalls, c.enables) << c.what;
    }
}

// The configuration file is still read into the host without a layer, but no server is made and
// the machine never becomes ready, so init returns -1.
TEST_F(FacadeTest, InitWithoutGestureLayerFails) {
    DestroyGestureServerHost();
    InstallGestureLayer({});
    testing_support::TempDir dir;
    dir.WriteFile("config.xml", kFileText);
    EXPECT_EQ(InitGestureServer("<multitouch/>", dir.str() + "config.xml"), -1);
    EXPECT_EQ(GetGestureServerHost().Server(), nullptr);
    EXPECT_EQ(GetGestureServerHost().ConfigText(), kFileText);
    EXPECT_FALSE(GetGestureServerHost().GestureMachineReady());
}

TEST_F(FacadeTest, HostIsCreatedOnceAndStopsItsServerWhenDestroyed) {
    GestureServerHost* first = &GetGestureServerHost();
    // Repeated calls return the same host, and its server is built at the first call.
    EXPECT_EQ(first, &GetGestureServerHost());
    EXPECT_NE(first->Server(), nullptr);
    EXPECT_EQ(state_->stopCount, 0);
    DestroyGestureServerHost();
    // Destroying the host stops its server once; the next call builds a new host with empty
    // configuration text.
    EXPECT_EQ(state_->stopCount, 1);
    EXPECT_EQ(GetGestureServerHost().ConfigText(), "");
}

TEST_F(FacadeTest, ConcurrentFirstUseBuildsOneHost) {
    DestroyGestureServerHost();
    // The count is taken after the destroy, so exactly one creation must follow however many
    // threads race.
    const int before = state_->serverCreations.load();
    constexpr int kThreads = 8;
    std::vector<GestureServerHost*> seen(kThreads, nullptr);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&seen, i] { seen[static_cast<std::size_t>(i)] = &GetGestureServerHost(); });
        }
    }
    EXPECT_EQ(state_->serverCreations.load(), before + 1);
    for (GestureServerHost* host : seen) {
        EXPECT_EQ(host, seen[0]);
    }
}

// The first init fails at the file and writes no log line; the second fails at the built-in text
// and writes one, so exactly one "load cfg fail" error line appears.
TEST_F(FacadeTest, OnlyAFailedBuiltInTextIsLogged) {
    testing_support::TempDir logDir;
    ErrorLogImpl& log = GetErrorLog();
    log.SetBaseFolder(logDir.str());
    log.StartLog("facade.log");
    state_->fileResult = -1;
    EXPECT_EQ(InitGestureServer("<multitouch/>", "/x/config.xml"), -1);
    state_->builtInResult = -1;
    EXPECT_EQ(InitGestureServer("<multitouch/>", "/x/config.xml"), -1);
    log.StopLog();

    const std::string text = logDir.ReadFile("log/facade.log");
    const std::regex line(R"(\[ERROR\]:\[\d+\]: load cfg fail\n)");
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator()), 1)
        << text;
}

TEST_F(FacadeTest, ForwardersReachTheServer) {
    alignas(8) unsigned char storage[16] = {};
    // The record's contents are never read; the test only checks that the server receives the same
    // object by address.
    const auto& gesture = *reinterpret_cast<const GestureRecord*>(storage);
    ForwardGesture(gesture);
    ASSERT_EQ(state_->gestures.size(), 1u);
    EXPECT_EQ(state_->gestures[0], &gesture);

    state_->targetApplication = "mspaint.exe";
    std::string name = "old";
    // The name comes back both as the return value and through the reference, replacing "old", and
    // the point's coordinates are passed through as given.
    EXPECT_EQ(GetTargetApplication(name, 16000, 300), "mspaint.exe");
    EXPECT_EQ(name, "mspaint.exe");
    EXPECT_EQ(state_->targetQueries, (std::vector<std::pair<int, int>>{{16000, 300}}));
}

TEST_F(FacadeTest, ForwardersWithoutServer) {
    DestroyGestureServerHost();
    InstallGestureLayer({});
    // With no server, the touch answer is false, the name is cleared, and the device size is left
    // as given.
    EXPECT_FALSE(ForwardTouch(1, 0, 2, 3, 4, 5));
    std::string name = "old";
    EXPECT_EQ(GetTargetApplication(name, 1, 1), "");
    EXPECT_EQ(name, "");
    std::uint16_t width = 700;
    std::uint16_t height = 394;
    SetTouchDeviceInfo("IR32", width, height);
    EXPECT_EQ(width, 700);
    EXPECT_EQ(height, 394);
}

TEST_F(FacadeTest, DeviceInfoGoesToServerThenToSizeSelection) {
    std::uint16_t width = 500;
    std::uint16_t height = 300;
    // The server is given the serial and the size; with no configured size set on state_, the size
    // stays 500.
    SetTouchDeviceInfo("IR42-0001", width, height);
    ASSERT_EQ(state_->deviceInfos.size(), 1u);
    EXPECT_EQ(state_->deviceInfos[0].width, 500);
    EXPECT_EQ(state_->deviceInfos[0].height, 300);
    EXPECT_EQ(state_->deviceInfos[0].serial, "IR42-0001");
    EXPECT_EQ(width, 500);

    state_->configuredWidth = 934;
    state_->configuredHeight = 526;
    // A configured size replaces the caller's 500 by 300 with 934 by 526, after the server has
    // seen the original size.
    SetTouchDeviceInfo("IR42-0001", width, height);
    EXPECT_EQ(width, 934);
    EXPECT_EQ(height, 526);
    // The server saw the size given, before the selection replaced it.
    EXPECT_EQ(state_->deviceInfos[1].width, 500);
    EXPECT_EQ(state_->sizeSerials, (std::vector<std::string>{"IR42-0001", "IR42-0001"}));
}

TEST_F(FacadeTest, RepliesToUiClients) {
    const UiReplyValues values = {UiReplyValue(std::int32_t{1})};
    // The code is the first number, and each value becomes a property numbered from 0 inside an
    // array.
    const std::string expected =
        "<invoke name='reply_to_ui' returntype=\"xml\"><arguments><number>3</number>"
        "<array><property id=\"0\"><number>1</number></property></array></arguments></invoke>";

    SendReplyToUiClient(values, 17, 3);
    ASSERT_EQ(state_->clientMessages.size(), 1u);
    EXPECT_EQ(state_->clientMessages[0].first, 17);
    EXPECT_EQ(state_->clientMessages[0].second, expected);

    state_->listening = false;
    // While the server does not listen, a reply to one client is dropped.
    SendReplyToUiClient(values, 17, 3);
    EXPECT_EQ(state_->clientMessages.size(), 1u);

    // The broadcast is still recorded although listening is false, so only replies to a single
    // client depend on it.
    BroadcastReplyToUi(values, 3);
    EXPECT_EQ(state_->uiMessages, (std::vector<std::string>{expected}));
}

}  // namespace
}  // namespace KX_MT_Service
