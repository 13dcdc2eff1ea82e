/*
 * Tests of SysGestureTranslator driven through TranslatorHarness: each test builds a translator
 * from operation XML, feeds it gesture records and checks the input records drained from the
 * harness, the held-input table, the fake platform's state or the window messages it recorded. The
 * expected records show each touch coordinate doubled into absolute units, e.g. (16384, 8192)
 * becomes (32768, 16384). Several tests depend on call order, because the held table, the wheel
 * rest, the continuous count and the engine choice carry over from one OnGesture to the next.
 */
#include "service/input/translator/SysGestureTranslator.h"

#include <cstring>

#include <gtest/gtest.h>

#include "service/input/translator/testing/TranslatorHarness.h"
#include "testing/LogCapture.h"

namespace KX_MT_Service {
namespace {

using platform::MakeCommandRecord;
using platform::MakeKeyRecord;
using platform::MakeMouseRecord;

// Flags expected on the absolute move records that the engine emits before positioned mouse
// actions.
constexpr std::uint32_t kAbsMove = platform::kMouseAbsolute | platform::kMouseMove;

// The cast keeps a negative notch as its two's-complement bit pattern in mouseData, so Wheel(-120)
// matches a downward notch.
InputRecord Wheel(std::int32_t data) {
    return MakeMouseRecord(0, 0, static_cast<std::uint32_t>(data), platform::kMouseWheel, 0);
}

class SysGestureTranslatorTest : public ::testing::Test {
protected:
    TranslatorHarness h;
};

// The down sends an absolute move and then the button record at the same point; the up 16 touch
// units further right lands at 32800. The held count goes 1 then 0 between them.
TEST_F(SysGestureTranslatorTest, MouseActionsGoThroughTheEngineAndTrackHeldButtons) {
    auto translator = h.Make(R"(
        <operation name="down"><input type="mouse" flag="leftdown" code=""/></operation>
        <operation name="up"><input type="mouse" flag="leftup" code=""/></operation>)");
    translator->OnGesture(h.Gesture("down", {16384, 8192}));
    EXPECT_EQ(h.held.HeldButtonCount(), 1u);
    translator->OnGesture(h.Gesture("up", {16400, 8192}));
    EXPECT_EQ(h.held.HeldButtonCount(), 0u);
    EXPECT_EQ(h.Drain(), (std::vector<InputRecord>{MakeMouseRecord(32768, 16384, 0, kAbsMove),
                                                   MakeMouseRecord(32768, 16384, 0, 0x8002),
                                                   MakeMouseRecord(32800, 16384, 0, 0x8004)}));
}

// Checks which gesture parameters each location code reads: the extra="first" selector and
// code="first" with four parameters use (p2, p3), code="second" uses (p0, p1), and code="first"
// with only two parameters falls back to (p0, p1).
TEST_F(SysGestureTranslatorTest, ActionPointByLocationAndMoveDirection) {
    auto translator = h.Make(R"(
        <operation name="seconddown"><input type="mouse" flag="move" code="" extra="first"/>
            <input type="mouse" flag="leftdown" code="first"/><input type="mouse" flag="rightdown" code="second"/>
        </operation>
        <operation name="down"><input type="mouse" flag="middledown" code="first"/></operation>
        <operation name="moveright"><input type="mouse" flag="move" code="right"/></operation>)");
    translator->OnGesture(h.Gesture("seconddown", {1000, 2000, 3000, 4000}));
    translator->OnGesture(h.Gesture("down", {500, 600}));
    // Sets the engine's last position so that the direction move has a known start.
    SetLastEnginePosition(10000, 10000);
    translator->OnGesture(h.Gesture("moveright", {0, 0, 100, 0}));
    const auto d = static_cast<std::int32_t>(h.thresholds.Scaled(ScaledThreshold::DisMouseMoveSimulated));
    ASSERT_GT(d, 0);
    const auto records = h.Drain();
    ASSERT_EQ(records.size(), 8u);
    EXPECT_EQ(records[0], MakeMouseRecord(6000, 8000, 0, kAbsMove)) << "selector first";
    EXPECT_EQ(records[2], MakeMouseRecord(6000, 8000, 2, 0x8002)) << "location first: (p2, p3)";
    EXPECT_EQ(records[4], MakeMouseRecord(2000, 4000, 3, 0x8008)) << "location second: (p0, p1)";
    EXPECT_EQ(records[6], MakeMouseRecord(1000, 1200, 2, 0x8020)) << "first without four parameters";
    // moveright starts from the engine position 10000 and adds the scaled simulated move distance
    // d to x only; both coordinates are then doubled, so y is 20000.
    EXPECT_EQ(records[7], MakeMouseRecord(2 * (10000 + d), 20000, 1, kAbsMove));
    // Destroying the translator must release the left, right and middle buttons pressed by the
    // earlier gestures.
    translator.reset();
    EXPECT_EQ(h.held.HeldButtonCount(), 0u) << "the translator released what it held";
}

TEST_F(SysGestureTranslatorTest, KeysAreNotPressedTwiceNorReleasedUnlessHeld) {
    auto translator = h.Make(R"(
        <operation name="down"><input type="key" flag="down" code="shift"/></operation>
        <operation name="up"><input type="key" flag="up" code="shift"/></operation>
        <operation name="click"><input type="key" flag="up" code="a"/><input type="key" flag="down" code="a"/>
            <input type="mouse" flag="rightdown" code=""/></operation>)");
    // A second shift-down while shift is held sends nothing, and a second up after the release
    // sends nothing either, so exactly one press and one release are drained.
    translator->OnGesture(h.Gesture("down", {1, 1}));
    translator->OnGesture(h.Gesture("down", {1, 1}));
    translator->OnGesture(h.Gesture("up", {1, 1}));
    translator->OnGesture(h.Gesture("up", {1, 1}));
    EXPECT_EQ(h.Drain(), (std::vector<InputRecord>{MakeKeyRecord(16, 0x2A, 0), MakeKeyRecord(16, 0x2A, 2)}));

    // In click, the key-up for 'a' is dropped because 'a' is not held; the following down and the
    // right-button down both enter the held table.
    translator->OnGesture(h.Gesture("click", {32, 32}));
    h.Drain();
    ReleaseHeldInputs(h.executor);  // the process table is not the harness's
    h.held.ReleaseAll(h.executor);
    // ReleaseAll releases in this order: the held key first, then the held button.
    EXPECT_EQ(h.Drain(), (std::vector<InputRecord>{MakeKeyRecord('A', 0x1E, 2),
                                                   MakeMouseRecord(0, 0, 0, platform::kMouseRightUp)}));
    EXPECT_EQ(h.held.HeldKeyCount(), 0u);
    EXPECT_EQ(h.held.HeldButtonCount(), 0u);
}

// After the first down holds control, the second down while injection is off sends nothing; the
// release still reaches the drain.
TEST_F(SysGestureTranslatorTest, HeldInputsAreReleasedEvenWhileInjectionIsOff) {
    auto translator = h.Make(R"(<operation name="down"><input type="key" flag="down" code="control"/></operation>)");
    translator->OnGesture(h.Gesture("down", {1, 1}));
    h.Drain();
    h.executor.SetEnabled(false);
    translator->OnGesture(h.Gesture("down", {1, 1}));
    h.held.ReleaseAll(h.executor);
    EXPECT_EQ(h.Drain(), (std::vector<InputRecord>{MakeKeyRecord(17, 0x1D, 2)}));
}

// Counting is per code: max_continuous_count lets only that many consecutive deliveries of one
// code through.
TEST_F(SysGestureTranslatorTest, ContinuousCountLimitsDeliveries) {
    auto translator = h.Make(R"(
        <operation name="moveright" max_continuous_count="2"><input type="key" flag="down" code="right"/>
            <input type="key" flag="up" code="right"/></operation>
        <operation name="moveleft" max_continuous_count="1"><input type="key" flag="down" code="left"/>
            <input type="key" flag="up" code="left"/></operation>
        <operation name="click"><input type="key" flag="down" code="space"/>
            <input type="key" flag="up" code="space"/></operation>)");
    const auto right = h.Gesture("moveright", {0, 0, 10, 0});
    // The third moveright is refused because two have already been delivered.
    for (int i = 0; i < 3; ++i) {
        translator->OnGesture(right);
    }
    EXPECT_EQ(h.Drain().size(), 4u) << "two deliveries of two records";
    // Trace: moveleft delivers 2 records and resets the count, so the next moveright delivers 2
    // more.
    translator->OnGesture(h.Gesture("moveleft", {0, 0, -10, 0}));
    translator->OnGesture(right);
    EXPECT_EQ(h.Drain().size(), 4u) << "another counted code resets the count";
    // This moveright is the second of its run (2 records), click adds 2, and the last moveright is
    // the third of the run and is refused: 4 in all.
    translator->OnGesture(right);
    translator->OnGesture(h.Gesture("click", {1, 1}));
    translator->OnGesture(right);
    EXPECT_EQ(h.Drain().size(), 4u) << "an entry without a maximum does not reset the count";
}

// The gesture magnitude (first parameter) accumulates against the configured amount, and one notch
// of 120 is sent each time the total reaches it.
TEST_F(SysGestureTranslatorTest, WheelNotchesFromTheGestureMagnitude) {
    auto translator = h.Make(R"(
        <operation name="rotateanticlockwise"><input type="mouse" flag="wheel" code="0.5"/></operation>
        <operation name="rotateclockwise"><input type="mouse" flag="wheel" code="-2"/></operation>)");
    const auto small = h.Gesture("rotateanticlockwise", {0.3, 0, 0, 0, 0});
    // 0.3 is below 0.5, so nothing is sent; the next 0.3 makes 0.6, sends one notch and leaves
    // 0.1.
    translator->OnGesture(small);
    EXPECT_TRUE(h.Drain().empty());
    translator->OnGesture(small);
    EXPECT_EQ(h.Drain(), (std::vector<InputRecord>{Wheel(120)}));
    translator->OnGesture(small);
    EXPECT_TRUE(h.Drain().empty()) << "rest 0.1 + 0.3";
    translator->OnGesture(small);
    // 0.4 plus 0.3 makes 0.7, which crosses 0.5 once.
    EXPECT_EQ(h.Drain(), (std::vector<InputRecord>{Wheel(120)}));

    // 5 against an amount of 2 gives two negative notches and leaves a rest of 1; the next 1
    // brings it to 2, which is one more notch.
    translator->OnGesture(h.Gesture("rotateclockwise", {5, 0, 0, 0, 0}));
    EXPECT_EQ(h.Drain(), (std::vector<InputRecord>{Wheel(-120), Wheel(-120)}));
    translator->OnGesture(h.Gesture("rotateclockwise", {1, 0, 0, 0, 0}));
    EXPECT_EQ(h.Drain(), (std::vector<InputRecord>{Wheel(-120)})) << "the rest of 1 and 1 more";
}

// Amounts so small that the notch count explodes are either capped with a logged error or refused
// outright.
TEST_F(SysGestureTranslatorTest, TinyWheelAmountsAreBoundedOrRefused) {
    testing_support::LogCapture log;
    auto translator = h.Make(R"(
        <operation name="rotateanticlockwise"><input type="mouse" flag="wheel" code="0.0000001"/></operation>
        <operation name="rotateclockwise"><input type="mouse" flag="wheel" code="-1e-20"/></operation>)");
    // 0.3 / 0.0000001 is 3,000,000 notches, cut to kMaxWheelNotches.
    translator->OnGesture(h.Gesture("rotateanticlockwise", {0.3, 0, 0, 0, 0}));
    EXPECT_EQ(h.Drain(), std::vector<InputRecord>(SysGestureTranslator::kMaxWheelNotches, Wheel(120)));
    // A count no 64-bit number holds sends nothing.
    translator->OnGesture(h.Gesture("rotateclockwise", {0.3, 0, 0, 0, 0}));
    // 0.3 / 1e-20 is 3e19, above the largest 64-bit value of about 9.2e18.
    EXPECT_TRUE(h.Drain().empty());
    const std::string text = log.Text();
    EXPECT_TRUE(testing_support::LogCapture::HasError(text, " bounded to 64\n")) << text;
    EXPECT_TRUE(testing_support::LogCapture::HasError(text, " wheel amount -1e-20 refused")) << text;
}

// Covers the delay, touch-keyboard, cursor, acceleration and engine-switch hardware actions.
TEST_F(SysGestureTranslatorTest, HardwareActions) {
    auto translator = h.Make(R"(
        <operation name="down"><input type="mouse" flag="move" code=""/><input type="hardware" flag="delay" code="250"/>
            <input type="mouse" flag="move" code=""/></operation>
        <operation name="click"><input type="hardware" flag="touch_keyboard" code="show"/>
            <input type="hardware" flag="mouse_cursor" code="hide"/></operation>
        <operation name="dbclick"><input type="hardware" flag="mouse_cursor" code="show"/>
            <input type="hardware" flag="mouse_acc" code="stop"/><input type="hardware" flag="mouse_acc" code="restore"/>
        </operation>
        <operation name="up"><input type="hardware" flag="mouse_pos_engine" code="relative"/></operation>)");
    translator->OnGesture(h.Gesture("down", {64, 64}));
    // The first move arrives right away; the fake clock is then advanced until the move queued
    // behind the 250 ms delay arrives, and the gap between the two must lie between 250 and 255
    // ms.
    ASSERT_TRUE(h.fake.sink.WaitForCount(1));
    h.fake.AdvanceUntilCount(2);
    const auto entries = h.fake.sink.Entries();
    EXPECT_GE(entries[1].atMs - entries[0].atMs, 250u) << "the delay paused the executor";
    EXPECT_LE(entries[1].atMs - entries[0].atMs, 255u);
    h.Drain();

    translator->OnGesture(h.Gesture("click", {1, 1}));
    EXPECT_EQ(h.fake.processes.startedPaths, (std::vector<std::string>{"/opt/korvex/TabTip"}));
    EXPECT_TRUE(h.fake.cursor.hidden);
    // Sets a known acceleration, so the test can check that "stop" writes zeros and "restore"
    // writes back exactly this triple.
    h.fake.pointer.acceleration = {6, 10, 1};
    translator->OnGesture(h.Gesture("dbclick", {1, 1}));
    EXPECT_FALSE(h.fake.cursor.hidden);
    h.Drain();
    EXPECT_EQ(h.fake.pointer.accelerationWrites,
              (std::vector<platform::PointerAcceleration>{{0, 0, 0}, {6, 10, 1}}));

    // The translator starts on engine 0 of the table; every mouse_pos_engine "relative" action
    // toggles between that engine and the relative one.
    EXPECT_EQ(translator->CurrentEngine(), &h.absolute) << "engine 0 of the table";
    translator->OnGesture(h.Gesture("up", {1, 1}));
    EXPECT_EQ(translator->CurrentEngine(), &h.relative);
    translator->OnGesture(h.Gesture("up", {1, 1}));
    EXPECT_EQ(translator->CurrentEngine(), &h.absolute) << "a second switch goes back";
}

// With injection disabled, hardware actions do not run and keys are not recorded as held.
TEST_F(SysGestureTranslatorTest, NothingRunsWhileInjectionIsOff) {
    auto translator = h.Make(R"(<operation name="down"><input type="key" flag="down" code="a"/>
        <input type="hardware" flag="mouse_cursor" code="hide"/></operation>)");
    h.executor.SetEnabled(false);
    translator->OnGesture(h.Gesture("down", {1, 1}));
    EXPECT_FALSE(h.fake.cursor.hidden);
    EXPECT_EQ(h.held.HeldKeyCount(), 0u);
}

// Input engine 2 (Make's third argument) sends mouse records to the hook callback with extra info
// 3, while keys still go through the executor.
TEST_F(SysGestureTranslatorTest, DirectInputSendsMouseRecordsToTheHook) {
    auto translator = h.Make(R"(<operation name="down"><input type="mouse" flag="leftdown" code=""/>
        <input type="key" flag="down" code="a"/></operation>)",
                             0, 2);
    translator->OnGesture(h.Gesture("down", {100, 200}));
    EXPECT_EQ(h.hooked, (std::vector<InputRecord>{MakeMouseRecord(200, 400, 0, kAbsMove, 3),
                                                  MakeMouseRecord(200, 400, 0, 0x8002, 3)}));
    EXPECT_EQ(h.Drain(), (std::vector<InputRecord>{MakeKeyRecord('A', 0x1E, 0)}));
}

TEST_F(SysGestureTranslatorTest, CommandsReachTheSink) {
    struct Sink : TranslatorCommandSink {
        std::vector<std::string> names;
        void SelectTranslator(const std::string& name) override { names.push_back(name); }
    } sink;
    auto translator = h.Make(R"(<operation name="click"><input type="command" flag="change_trans" code="paint"/>
        </operation>)");
    // No sink is set yet, so this command is dropped; only the second click reaches the sink.
    translator->OnGesture(h.Gesture("click", {1, 1}));
    translator->SetCommandSink(&sink);
    translator->OnGesture(h.Gesture("click", {1, 1}));
    EXPECT_EQ(sink.names, (std::vector<std::string>{"paint"}));
}

// Make's second argument 2 selects the relative engine, as ConfiguredEngine confirms.
TEST_F(SysGestureTranslatorTest, ActivationSetsAndRestoresTheMoveToleranceAndRunsEngineBeginAndEnd) {
    h.thresholds.SetActiveMoveTolerance(300);
    auto translator = h.Make("", 2);
    TranslatorConfig config;
    config.moveTolerance = 10.0;
    ApplyTranslatorConfig(*translator, config);
    EXPECT_EQ(translator->Name(), "test");
    EXPECT_EQ(translator->ConfiguredEngine(), &h.relative);
    for (int i = 0; i < 3; ++i) {
        // Activate puts the configured tolerance, scaled, in place of the active one, and
        // Deactivate restores 300; doing this three times proves the saved value does not drift.
        translator->Activate(7);
        EXPECT_EQ(h.thresholds.ActiveMoveTolerance(), static_cast<std::int32_t>(10.0 * h.thresholds.Scale()));
        translator->Deactivate();
        EXPECT_EQ(h.thresholds.ActiveMoveTolerance(), 300);
    }
    h.Drain();
    EXPECT_EQ(h.fake.pointer.speedWrites.size(), 0u);
    // Three activations each switch acceleration off and back: 6 writes, and pointer speed is
    // never written.
    EXPECT_EQ(h.fake.pointer.accelerationWrites.size(), 6u) << "switched off and back at every sequence";
}

// Both operations map to the same code, and only the later one ('b') is kept.
TEST_F(SysGestureTranslatorTest, LaterOperationOfACodeReplacesTheEarlier) {
    auto translator = h.Make(R"(
        <operation name="down"><input type="key" flag="down" code="a"/></operation>
        <operation name="down"><input type="key" flag="down" code="b"/></operation>)");
    translator->OnGesture(h.Gesture("down", {1, 1}));
    EXPECT_EQ(h.Drain(), (std::vector<InputRecord>{MakeKeyRecord('B', 0x30, 0)}));
}

// Engines 2 and 3 send relative moves measured from the pointer instead of absolute records.
TEST_F(SysGestureTranslatorTest, RelativeEnginesMoveByStepsFromThePointer) {
    const std::string operations = R"(
        <operation name="down"><input type="mouse" flag="leftdown" code="needlocated"/></operation>
        <operation name="move"><input type="mouse" flag="move" code=""/></operation>
        <operation name="up"><input type="mouse" flag="leftup" code=""/></operation>)";
    // Puts the fake cursor at a known pixel start for the relative steps.
    h.fake.windows.cursorX = 90;
    h.fake.windows.cursorY = 100;
    {
        auto relative = h.Make(operations, 2);
        relative->Activate(1);
        relative->OnGesture(h.Gesture("down", {3200, 3200}));
        relative->OnGesture(h.Gesture("move", {3520, 3200}));
        relative->OnGesture(h.Gesture("up", {3520, 3200}));
        relative->Deactivate();
        EXPECT_EQ(h.Drain(), (std::vector<InputRecord>{MakeMouseRecord(10, 0, 1, platform::kMouseMove),
                                                       MakeMouseRecord(0, 0, 1, platform::kMouseLeftDown),
                                                       MakeMouseRecord(10, 0, 0, platform::kMouseMove),
                                                       MakeMouseRecord(0, 0, 0, platform::kMouseLeftUp)}));
    }
    {
        // Engine 3 anchors to where the finger was when the code last changed, so the move that
        // starts a new code produces a zero step.
        auto anchored = h.Make(operations, 3);
        anchored->Activate(1);
        anchored->OnGesture(h.Gesture("down", {3200, 3200}));
        anchored->OnGesture(h.Gesture("move", {3520, 3520}));
        anchored->Deactivate();
        EXPECT_EQ(h.Drain(), (std::vector<InputRecord>{MakeMouseRecord(10, 0, 1, platform::kMouseMove),
                                                       MakeMouseRecord(0, 0, 1, platform::kMouseLeftDown),
                                                       MakeMouseRecord(0, 0, 0, platform::kMouseMove)}))
            << "a new gesture code re-anchors on the finger";
    }
    // The anchored translator never got an up, so its left button is released only when it is
    // destroyed.
    EXPECT_EQ(h.held.HeldButtonCount(), 0u) << "the anchored translator released its button when it went away";
    EXPECT_EQ(h.fake.pointer.accelerationWrites.size(), 4u) << "acceleration off and back per sequence";
}

// Uses a real SendInputExecutor over the fake platform, so the release records pass through the
// same executor path as the injected ones.
TEST(SysGestureTranslatorStopTest, HeldInputsAreReleasedWhenTheServiceStops) {
    FakeInputPlatform fake;
    auto executor = std::make_unique<SendInputExecutor>(fake.Links());
    TranslatorHarness h;
    TranslatorLinks links = h.Links();
    links.executor = executor.get();
    SysGestureTranslator translator(links);
    TranslatorConfig config = TranslatorHarness::Config(R"(<operation name="down">
        <input type="key" flag="down" code="shift"/><input type="mouse" flag="middledown" code=""/></operation>)");
    SetupSysGestureTranslator(translator, config);
    translator.OnGesture(TranslatorHarness::Gesture("down", {100, 100}));
    h.held.ReleaseAll(*executor);
    executor.reset();
    const auto records = fake.sink.Records();
    // The gesture yields three records, and the two releases follow: shift up, then middle up.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[3], MakeKeyRecord(16, 0x2A, platform::kKeyUp));
    EXPECT_EQ(records[4], MakeMouseRecord(0, 0, 0, platform::kMouseMiddleUp));
}

class WindowMessageTest : public SysGestureTranslatorTest {
protected:
    void SetUp() override {
        // Window 10 sits at (100, 50) with parent 20, and 20 has parent 30; the third field is the
        // parent that target=parent and target=grand follow.
        h.fake.windowControl.windows[10] = {{100, 50, 800, 600}, true, 20};
        h.fake.windowControl.windows[20] = {{0, 0, 1024, 768}, true, 30};
        h.fake.windowControl.windows[30] = {{0, 0, 2048, 2048}, true, 0};
    }
    using Message = platform::FakeWindowControl::Message;
};

TEST_F(WindowMessageTest, PlainMessagesGoToTheChosenWindowOrEveryWindow) {
    auto translator = h.Make(R"(<operation name="click">
        <input type="message" flag="wm_close" code="target=parent"/>
        <input type="message" flag="wm_syscommand" code="target=grand,wparam=sc_minimize"/>
        <input type="message" flag="wm_keydown" code="wparam=return,lparam=1"/>
        <input type="message" flag="wm_power" code="target=broadcast,wparam=pwr_suspendrequest"/>
        <input type="message" flag="wm_paint" code="target=null"/></operation>)");
    translator->Activate(10);
    translator->OnGesture(h.Gesture("click", {1, 1}));
    // close goes to parent 20, syscommand to grandparent 30, keydown to the activated window 10
    // with 0x1C in its lparam high word and 1 in the low word, broadcast goes to 0 with the
    // broadcast flag, and target=null goes to 0 without it.
    EXPECT_EQ(h.fake.windowControl.messages,
              (std::vector<Message>{{20, 16, 0, 0, false},
                                    {30, 274, 0xF020, 0, false},
                                    {10, 256, 13, (0x1C << 16) | 1, false},
                                    {0, 72, 1, 0, true},
                                    {0, 15, 0, 0, false}}));
}

TEST_F(WindowMessageTest, MouseMessagesCarryClientPositionsKeysAndDoubleClicks) {
    auto translator = h.Make(R"(<operation name="down">
        <input type="message" flag="wm_lbuttondown" code=""/></operation>
        <operation name="up"><input type="message" flag="wm_lbuttonup" code=""/></operation>)");
    translator->Activate(10);
    // With this key down, every mouse message carries 8 in its wparam.
    h.fake.windowControl.keysDown = {0x11};
    // (6400, 3200) touch units: absolute (12800, 6400), pixel (400, 200), client (300, 150).
    const std::int64_t at = (150 << 16) | 300;
    translator->OnGesture(h.Gesture("down", {6400, 3200}));
    translator->OnGesture(h.Gesture("up", {6400, 3200}));
    // A down 100 ms after the previous one, at the same point, falls within the 500 ms
    // double-click time, so it sends 515 instead of 513.
    h.fake.clock.AdvanceMs(100);
    translator->OnGesture(h.Gesture("down", {6400, 3200}));
    // 600 ms later the time limit has passed, so the down is a plain 513 again.
    h.fake.clock.AdvanceMs(600);
    translator->OnGesture(h.Gesture("down", {6400, 3200}));
    EXPECT_EQ(h.fake.windowControl.messages,
              (std::vector<Message>{{10, 512, 8, at, false},
                                    {10, 513, 8, at, false},
                                    {10, 514, 8, at, false},
                                    {10, 512, 8, at, false},
                                    {10, 515, 8, at, false},
                                    {10, 514, 8, at, false},
                                    {10, 512, 8, at, false},
                                    {10, 513, 8, at, false}}));
    EXPECT_TRUE(h.Drain().empty()) << "window messages inject nothing";
}

// The move sends x 1200 left of the start (600 doubled); with delay_time 30 and 10 ms glide steps,
// the return then takes three 400-unit steps on the fake clock back to 32000.
TEST_F(SysGestureTranslatorTest, ReturnMouseGlidesBackToItsStartOnTheClock) {
    auto translator = h.Make(R"(
        <operation name="down"><input type="auto_back_mouse" flag="leftdown" code="" param_index="0"
            param_coefficient="1" delay_time="30"/></operation>
        <operation name="moveleft"><input type="auto_back_mouse" flag="move" code="left" param_index="2"
            param_coefficient="1" delay_time="30"/></operation>
        <operation name="up"><input type="auto_back_mouse" flag="leftup" code="" param_index="0"
            param_coefficient="1" delay_time="30"/></operation>)");
    translator->OnGesture(h.Gesture("down", {16000, 8000}));
    SetLastEnginePosition(16000, 8000);
    translator->OnGesture(h.Gesture("moveleft", {0, 0, 600, 0}));
    ASSERT_TRUE(h.fake.sink.WaitForCount(1));
    // Each 10 ms clock advance must release exactly one more glide record.
    for (std::size_t step = 2; step <= 4; ++step) {
        h.fake.clock.AdvanceMs(10);
        ASSERT_TRUE(h.fake.sink.WaitForCount(step));
    }
    h.fake.clock.AdvanceMs(10);
    ASSERT_TRUE(h.fake.sink.WaitForCount(5));
    translator->OnGesture(h.Gesture("up", {16000, 8000}));
    std::vector<std::int32_t> xs;
    for (const InputRecord& record : h.Drain()) {
        xs.push_back(record.mi.dx);
        EXPECT_EQ(record.mi.dy, 16000);
    }
    EXPECT_EQ(xs, (std::vector<std::int32_t>{30800, 31200, 31600, 32000, 32000}));
}

// Parameter index 9 is past the five gesture parameters, so the action is skipped and nothing is
// sent.
TEST_F(SysGestureTranslatorTest, ReturnMouseWithAParameterOutOfRangeDoesNothing) {
    auto translator = h.Make(R"(<operation name="moveleft"><input type="auto_back_mouse" flag="move" code="left"
        param_index="9" param_coefficient="1" delay_time="30"/></operation>)");
    translator->OnGesture(h.Gesture("moveleft", {0, 0, 600, 0}));
    EXPECT_TRUE(h.Drain().empty());
}

}  // namespace
}  // namespace KX_MT_Service
