#include "panel/calibration/CalibrationPresenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commonlib/loop/HeadlessEventLoop.h"
#include "panel/calibration/RecordingCalibrationView.h"
#include "platform/clock/FakeClock.h"

namespace KX_MT_Service {
namespace {

// The main dialog's side of the bus: answers a device request with `code`
// and keeps every message it sees.
class MainDialogStandIn final : public IMessageListener {
public:
    // Maps each message id to its name so onMessage can ignore every message outside these five;
    // the ids taken here are given back in the destructor.
    explicit MainDialogStandIn(MessageDispatcher& bus) : bus_(bus) {
        for (const char* name : {kMsgRequestOpenDevice, kMsgReplyOfRequestOpenDevice, kMsgDeviceOpened,
                                 kMsgDeviceClosed, kMsgCalibrationDone}) {
            names_[bus.GetMessageId(name)] = name;
        }
        bus_.AddListener(this);
    }
    ~MainDialogStandIn() override {
        bus_.RemoveListener(this);
        for (const auto& [id, name] : names_) bus_.ReleaseMessageId(name);
    }

    // A device request is answered at once, from inside the dispatch, with the requested device
    // name, the configurable replyCode and fixed values 1, 0 and 90; the start test expects the 1
    // and the 90 to reach the touch source as saveHardwareData and fps.
    void onMessage(const BusMessage& message) override {
        const auto name = names_.find(message.id);
        if (name == names_.end()) return;
        seen.push_back({name->second, message.arguments});
        if (name->second == kMsgRequestOpenDevice) {
            std::u16string device;
            BusText(message, 0, device);
            bus_.Send({bus_.GetMessageId(kMsgReplyOfRequestOpenDevice),
                       this,
                       message.sender,
                       {device, replyCode, std::int32_t{1}, std::int32_t{0}, std::int32_t{90}}});
            // Each GetMessageId made just to send is paired with a ReleaseMessageId, as in
            // SendDeviceClosed.
            bus_.ReleaseMessageId(kMsgReplyOfRequestOpenDevice);
        }
    }

    // Plays the service giving the frame back; a null receiver and the `reason` argument let tests
    // check which closures the presenter reacts to.
    void SendDeviceClosed(const std::u16string& device, std::int32_t reason) {
        bus_.Send({bus_.GetMessageId(kMsgDeviceClosed), this, nullptr, {device, reason}});
        bus_.ReleaseMessageId(kMsgDeviceClosed);
    }

    int Count(const std::string& name) const {
        int count = 0;
        for (const auto& message : seen) count += message.name == name ? 1 : 0;
        return count;
    }
    // Returns the arguments of the most recent message with that name, or null when none was seen,
    // so tests can assert on the final state after repeated sends.
    const std::vector<BusArgument>* Last(const std::string& name) const {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
            if (it->name == name) return &it->arguments;
        }
        return nullptr;
    }

    struct Seen {
        std::string name;
        std::vector<BusArgument> arguments;
    };
    std::vector<Seen> seen;
    // 0 lets the presenter open the frame; the reply-code test also uses 1 (refused, with a
    // warning) and 2 (wait for the device to be closed).
    std::int32_t replyCode = 0;

private:
    MessageDispatcher& bus_;
    std::map<std::int32_t, std::string> names_;
};

class CalibrationPresenterTest : public ::testing::Test {
protected:
    CalibrationPresenterTest() : loop_(clock_), main_(bus_) {}

    // Orientation 0 by default, so the shown targets equal kDefaultCalibrationPoints unless a test
    // turns the display.
    std::unique_ptr<CalibrationPresenter> Make(std::optional<int> orientation = 0) {
        return std::make_unique<CalibrationPresenter>(CalibrationLinks{bus_, loop_, clock_, view_, touches_},
                                                      u"/dev/hidraw3", u"SERIAL-A", kDefaultCalibrationPoints,
                                                      orientation);
    }

    // Starts `presenter` with the device free and waits out the reset pause.
    void StartAndShow(CalibrationPresenter& presenter) {
        presenter.Start();
        loop_.RunPending();
        // The reset pause must run out in full before the screen appears; the start test shows it
        // still hidden 1 ms earlier.
        Advance(kCalibrationResetPauseMs);
        ASSERT_TRUE(view_.screenShown);
    }

    void Advance(std::uint64_t ms) {
        clock_.AdvanceMs(ms);
        loop_.RunPending();
    }

    // Width and height are fixed at 10; only id, type and position vary between tests.
    void Emit(std::int32_t id, std::int32_t type, std::int32_t x, std::int32_t y) {
        TouchPointData point;
        point.id = id;
        point.type = type;
        point.x = x;
        point.y = y;
        point.w = 10;
        point.h = 10;
        touches_.Emit(point);
    }
    // One frame carrying one record.
    void Frame(std::int32_t id, std::int32_t type, std::int32_t x, std::int32_t y) {
        // The begin and end records bracket one frame; the loop is run only after the end, so the
        // presenter handles the frame as a whole.
        Emit(0, kFrameBegin, 0, 0);
        Emit(id, type, x, y);
        Emit(0, kFrameEnd, 0, 0);
        loop_.RunPending();
    }
    // A touch at (x, y), held `holdMs`, a move halfway, then released.
    void Touch(std::int32_t id, std::int32_t x, std::int32_t y, std::uint64_t holdMs) {
        // Acceptance happens at the move frame after the hold, as the prompt checks show, so the
        // release then only completes the target.
        Frame(id, kTouchDown, x, y);
        Advance(holdMs);
        Frame(id, kTouchMove, x, y);
        Frame(id, kTouchUp, x, y);
    }
    // Waits past the settle time and touches each of the four targets.
    void TouchCell(std::int32_t base) {
        for (int k = 0; k < 4; ++k) {
            Advance(1100);
            // Each target of the cell gets a distinct position, base + 100·k by base + 200·k, and
            // the first x equals `base`, which the grid test reads back per cell.
            Touch(k + 1, base + 100 * k, base + 200 * k, 900);
        }
    }

    platform::FakeClock clock_;
    HeadlessEventLoop loop_;
    MessageDispatcher bus_;
    MainDialogStandIn main_;
    RecordingCalibrationView view_;
    FakeCalibrationTouchSource touches_;
};

TEST_F(CalibrationPresenterTest, StartAsksForTheFrameOpensItAfterTheReplyAndShowsTheFirstTarget) {
    auto presenter = Make();
    presenter->Start();
    // The hint is set synchronously by Start, before the reply is handled on the loop.
    EXPECT_EQ(view_.hintText, "Loading ...");
    loop_.RunPending();
    ASSERT_EQ(main_.Count(kMsgRequestOpenDevice), 1);
    // The request carries the device name and 2; the same pair comes back in the final
    // device-closed hand-back.
    EXPECT_EQ(*main_.Last(kMsgRequestOpenDevice), (std::vector<BusArgument>{u"SERIAL-A", std::int32_t{2}}));
    ASSERT_TRUE(touches_.open);
    EXPECT_EQ(touches_.openedPath, u"/dev/hidraw3");
    EXPECT_EQ(touches_.openedOptions.saveHardwareData, 1);
    EXPECT_EQ(touches_.openedOptions.fps, 90);
    EXPECT_EQ(*main_.Last(kMsgDeviceOpened), (std::vector<BusArgument>{u"SERIAL-A"}));

    // Esc is refused during the reset pause.
    presenter->OnKey(kCalibrationKeyEsc);
    // The Esc sent above, during the pause, must leave the result Running and the screen still
    // hidden.
    Advance(kCalibrationResetPauseMs - 1);
    EXPECT_FALSE(view_.screenShown);
    EXPECT_EQ(presenter->GetResult(), CalibrationPresenter::Result::Running);
    Advance(1);
    EXPECT_TRUE(view_.screenShown);
    EXPECT_FALSE(view_.hintShown);
    EXPECT_EQ(view_.hintTitle, "Reset Touchscreen Data");
    EXPECT_EQ(view_.shownWidth, 1920);
    EXPECT_EQ(view_.cell, (CellRect{0, 0, 1920, 1080}));
    EXPECT_EQ(view_.caption, u"Press \"Esc\" to quit calibration");
    EXPECT_EQ(view_.promptText, "Please touch the sign");
    // With a 1920 by 1080 window and the default targets, the first marker sits at a quarter of
    // each side: 1920 / 4 = 480, 1080 / 4 = 270.
    EXPECT_EQ(view_.marker, std::make_pair(480, 270));
    EXPECT_TRUE(loop_.IsTimerRunning(PanelTimer::kCalibrationTarget));
}

struct AcceptanceCase {
    const char* name;
    std::uint64_t shownBeforeDownMs;
    std::uint64_t holdMs;
    std::int32_t x;
    bool accepted;
};

TEST_F(CalibrationPresenterTest, AcceptanceFollowsHoldTimeSettleTimeAndEdgeMargin) {
    // Holds of 700 and exactly 800 ms fail while 900 passes, so a hold must exceed 800 ms. The x
    // cases pin the edge margin: 2047 is refused however long it is held, 2048 is accepted and
    // 30720 is refused, so the low bound is inclusive and the high one exclusive.
    const AcceptanceCase cases[] = {
        {"held 900 ms", 2000, 900, 10000, true},
        {"held 700 ms", 2000, 700, 10000, false},
        {"held 800 ms exactly", 2000, 800, 10000, false},
        {"released within the settle time", 100, 850, 10000, false},
        {"down at x = 2047 held long", 2000, 5000, 2047, false},
        {"down at x = 2048", 2000, 900, 2048, true},
        {"down at x = 30720", 2000, 900, 30720, false},
    };
    // Each case uses a fresh presenter and ends it with Esc, so no state carries between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto presenter = Make();
        StartAndShow(*presenter);
        Advance(c.shownBeforeDownMs);
        Frame(1, kTouchDown, c.x, 10000);
        Advance(c.holdMs);
        Frame(1, kTouchMove, c.x + 100, 10200);
        EXPECT_EQ(view_.promptText, c.accepted ? "Please release your finger." : "Please touch the sign");
        Frame(1, kTouchUp, c.x + 100, 10200);
        EXPECT_EQ(presenter->TargetIndex(), c.accepted ? 1 : 0);
        EXPECT_EQ(view_.promptText, "Please touch the sign");
        presenter->OnKey(kCalibrationKeyEsc);
        loop_.RunPending();
    }
}

TEST_F(CalibrationPresenterTest, AcceptedPositionIsTheRunningAverageSinceTheDown) {
    auto presenter = Make();
    StartAndShow(*presenter);
    Advance(2000);
    Frame(1, kTouchDown, 10000, 10000);
    Advance(900);
    Frame(1, kTouchMove, 10100, 10200);
    Frame(1, kTouchMove, 10300, 10400);
    // The release lands far away at 20000, yet the expected values below show it never enters the
    // average; only the down and the moves count.
    Frame(1, kTouchUp, 20000, 20000);
    ASSERT_EQ(presenter->TargetIndex(), 1);
    // Three more targets, then Enter publishes the cell.
    TouchCell(12000);
    ASSERT_EQ(presenter->GetResult(), CalibrationPresenter::Result::Ok);
    const auto* done = main_.Last(kMsgCalibrationDone);
    ASSERT_NE(done, nullptr);
    // (10000 + 10100) / 2 = 10050, then (10050 + 10300) / 2 = 10175.
    EXPECT_EQ(std::get<std::int32_t>((*done)[3]), 10175);
    // The y values average the same way: (10000 + 10200) / 2 = 10100, then (10100 + 10400) / 2 =
    // 10250.
    EXPECT_EQ(std::get<std::int32_t>((*done)[4]), (10100 + 10400) / 2);
}

TEST_F(CalibrationPresenterTest, OneCellPublishesCountRowColumnAndTheEightValues) {
    auto presenter = Make();
    StartAndShow(*presenter);
    // Four different raw points, all touched with the same id 7, show that reusing an id across
    // targets is fine and that each target keeps its own touch.
    const std::int32_t touches[4][2] = {{8200, 8190}, {24570, 8195}, {8205, 24580}, {24566, 24571}};
    for (int k = 0; k < 4; ++k) {
        Advance(1100);
        Touch(7, touches[k][0], touches[k][1], 900);
    }
    EXPECT_EQ(presenter->GetResult(), CalibrationPresenter::Result::Ok);
    EXPECT_EQ(view_.closed, 1);
    EXPECT_FALSE(touches_.open);
    // The published layout is the cell count, then per cell its row, column and the eight touch
    // values in target order.
    const std::vector<BusArgument> expected{std::int32_t{1},     std::int32_t{0},    std::int32_t{0},
                                            std::int32_t{8200},  std::int32_t{8190}, std::int32_t{24570},
                                            std::int32_t{8195},  std::int32_t{8205}, std::int32_t{24580},
                                            std::int32_t{24566}, std::int32_t{24571}};
    ASSERT_NE(main_.Last(kMsgCalibrationDone), nullptr);
    EXPECT_EQ(*main_.Last(kMsgCalibrationDone), expected);
    // Finishing with OK also hands the frame back with the same name and 2 that the request used.
    EXPECT_EQ(*main_.Last(kMsgDeviceClosed), (std::vector<BusArgument>{u"SERIAL-A", std::int32_t{2}}));
}

TEST_F(CalibrationPresenterTest, GridOfTwoByThreeIsVisitedRowByRowAndPublishedInOrder) {
    auto presenter = Make();
    presenter->SetWindowSize(1800, 1000);
    // Two rows by three columns starting at (0, 0), ending after the last cell.
    presenter->SetGrid({2, 3, 0, 0, 2, 3});
    // The margins narrow for a grid, so the accepting rectangle is set before the first target
    // appears.
    presenter->SetGridMargins(2, 3);
    EXPECT_EQ(presenter->AcceptRect(), (CellRect{682, 1024, 32085, 31744}));
    StartAndShow(*presenter);
    for (int cell = 0; cell < 6; ++cell) {
        EXPECT_EQ(presenter->GetResult(), CalibrationPresenter::Result::Running);
        TouchCell(4000 + 1000 * cell);
    }
    EXPECT_EQ(presenter->GetResult(), CalibrationPresenter::Result::Ok);
    const std::vector<CellRect> visited{{0, 0, 600, 500},    {600, 0, 1200, 500},    {1200, 0, 1800, 500},
                                        {0, 500, 600, 1000}, {600, 500, 1200, 1000}, {1200, 500, 1800, 1000}};
    // The layout is drawn once at the start and once per new cell; the last
    // NextCell draws past the end.
    ASSERT_GE(view_.cells.size(), 6u);
    EXPECT_EQ(std::vector<CellRect>(view_.cells.begin(), view_.cells.begin() + 6), visited);
    const auto* done = main_.Last(kMsgCalibrationDone);
    ASSERT_NE(done, nullptr);
    // One count value plus ten values (row, column, eight touches) for each of the six cells.
    ASSERT_EQ(done->size(), 1u + 6 * 10);
    EXPECT_EQ(std::get<std::int32_t>((*done)[0]), 6);
    const std::int32_t order[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}};
    for (int cell = 0; cell < 6; ++cell) {
        EXPECT_EQ(std::get<std::int32_t>((*done)[1 + 10 * cell]), order[cell][0]);
        EXPECT_EQ(std::get<std::int32_t>((*done)[2 + 10 * cell]), order[cell][1]);
        EXPECT_EQ(std::get<std::int32_t>((*done)[3 + 10 * cell]), 4000 + 1000 * cell);
    }
}

// Enter before any cell is finished ends with Cancel: no CalibrationDone is sent, yet the frame is
// still handed back and the touch source closed.
TEST_F(CalibrationPresenterTest, EnterOnAFreshDialogCancelsAndPublishesNothing) {
    auto presenter = Make();
    StartAndShow(*presenter);
    presenter->OnKey(kCalibrationKeyEnter);
    EXPECT_EQ(presenter->GetResult(), CalibrationPresenter::Result::Cancel);
    EXPECT_EQ(view_.closed, 0);
    EXPECT_EQ(main_.Count(kMsgCalibrationDone), 0);
    EXPECT_EQ(main_.Count(kMsgDeviceClosed), 1);
    EXPECT_FALSE(touches_.open);
}

TEST_F(CalibrationPresenterTest, EnterSkipsTheRestOfACellAndEndsWithTheFinishedOnes) {
    auto presenter = Make();
    presenter->SetGrid({1, 2, 0, 0, 1, 2});
    StartAndShow(*presenter);
    TouchCell(5000);
    Advance(1100);
    // One touch into the second cell, so that cell is left unfinished when Enter arrives.
    Touch(1, 20000, 20000, 900);
    ASSERT_EQ(presenter->TargetIndex(), 1);
    presenter->OnKey(kCalibrationKeyEnter);
    EXPECT_EQ(presenter->GetResult(), CalibrationPresenter::Result::Ok);
    const auto* done = main_.Last(kMsgCalibrationDone);
    ASSERT_NE(done, nullptr);
    // Only the finished first cell is published: 1 + 10 values; the partial second cell is
    // dropped.
    EXPECT_EQ(done->size(), 11u);
}

TEST_F(CalibrationPresenterTest, TargetTimerCancelsAfterFifteenSecondsAndEachTargetRestartsIt) {
    auto presenter = Make();
    StartAndShow(*presenter);
    Advance(1100);
    Touch(1, 10000, 10000, 900);  // accepted at 2000 ms: the timer restarts
    // The accepted touch restarted the 15 s timer, so it runs out 15000 ms after acceptance, not
    // after the first target appeared.
    Advance(kCalibrationTargetTimeoutMs - 1);
    EXPECT_EQ(presenter->GetResult(), CalibrationPresenter::Result::Running);
    Advance(1);
    EXPECT_EQ(presenter->GetResult(), CalibrationPresenter::Result::Cancel);
    EXPECT_EQ(main_.Count(kMsgCalibrationDone), 0);
    EXPECT_EQ(main_.Count(kMsgDeviceClosed), 1);
    // Cancelling by timeout also stops the target timer.
    EXPECT_FALSE(loop_.IsTimerRunning(PanelTimer::kCalibrationTarget));
}

TEST_F(CalibrationPresenterTest, EscCancelsOnceCollecting) {
    auto presenter = Make();
    StartAndShow(*presenter);
    presenter->OnKey(kCalibrationKeyEsc);
    EXPECT_EQ(presenter->GetResult(), CalibrationPresenter::Result::Cancel);
    EXPECT_EQ(main_.Count(kMsgDeviceClosed), 1);
    // Touches after the end change nothing.
    Touch(1, 10000, 10000, 900);
    EXPECT_EQ(main_.Count(kMsgCalibrationDone), 0);
}

TEST_F(CalibrationPresenterTest, TwoTouchesInOneFrameGoToTheChooser) {
    auto presenter = Make();
    StartAndShow(*presenter);
    Advance(1500);
    // Two touches down in one frame and released together 900 ms later; the view records each
    // chooser offer in `choices`.
    auto twoTouches = [&] {
        Emit(0, kFrameBegin, 0, 0);
        Emit(1, kTouchDown, 9000, 9000);
        Emit(2, kTouchDown, 15000, 15000);
        Emit(0, kFrameEnd, 0, 0);
        Advance(900);
        Emit(0, kFrameBegin, 0, 0);
        Emit(1, kTouchUp, 9000, 9000);
        Emit(2, kTouchUp, 15000, 15000);
        Emit(0, kFrameEnd, 0, 0);
        loop_.RunPending();
    };
    twoTouches();
    ASSERT_EQ(view_.choices.size(), 1u);
    EXPECT_EQ(view_.choices[0].size(), 2u);
    // Cancel: the same target with a fresh timer.
    EXPECT_EQ(presenter->TargetIndex(), 0);
    EXPECT_EQ(view_.promptText, "Please touch the sign");
    Advance(kCalibrationTargetTimeoutMs - 1);
    EXPECT_EQ(presenter->GetResult(), CalibrationPresenter::Result::Running);

    // The recording view's answer for the next chooser; 1 picks the second touch, which the last
    // check shows by the published x of 15000.
    view_.choice = 1;
    Advance(1);  // the timer runs out and cancels; a new dialog takes the choice
    EXPECT_EQ(presenter->GetResult(), CalibrationPresenter::Result::Cancel);
    main_.seen.clear();
    // The old presenter is replaced only after the timeout, so the new one sees a clean bus
    // history and the choice already set.
    presenter = Make();
    StartAndShow(*presenter);
    Advance(1500);
    twoTouches();
    EXPECT_EQ(presenter->TargetIndex(), 1);
    TouchCell(20000);
    const auto* done = main_.Last(kMsgCalibrationDone);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(std::get<std::int32_t>((*done)[3]), 15000);
}

TEST_F(CalibrationPresenterTest, ReplyCodesDecideHowTheCalibrationGoesOn) {
    {
        main_.replyCode = 1;
        auto presenter = Make();
        presenter->Start();
        loop_.RunPending();
        EXPECT_EQ(presenter->GetResult(), CalibrationPresenter::Result::Cancel);
        ASSERT_EQ(view_.messages.size(), 1u);
        EXPECT_EQ(view_.messages[0].first, "Warning");
        // No open attempt is made when the reply refuses the frame.
        EXPECT_EQ(touches_.opens, 0);
        // The other tool keeps the frame: nothing is handed back.
        EXPECT_EQ(main_.Count(kMsgDeviceClosed), 0);
    }
    {
        main_.replyCode = 2;
        auto presenter = Make();
        presenter->Start();
        loop_.RunPending();
        EXPECT_EQ(touches_.opens, 0);
        // Neither a closure for another device nor one with reason 1 lets the presenter open the
        // frame.
        main_.SendDeviceClosed(u"OTHER", 2);
        main_.SendDeviceClosed(u"SERIAL-A", 1);
        loop_.RunPending();
        EXPECT_EQ(touches_.opens, 0);
        // A closure whose name differs only in case from SERIAL-A, with reason 2, is the one that
        // opens the frame.
        main_.SendDeviceClosed(u"serial-a", 2);
        loop_.RunPending();
        EXPECT_EQ(touches_.opens, 1);
        EXPECT_TRUE(touches_.open);
    }
}

TEST_F(CalibrationPresenterTest, EndedWhileWaitingHandsTheFrameBackWhenItIsFree) {
    main_.replyCode = 2;
    auto presenter = Make();
    presenter->Start();
    loop_.RunPending();
    // Ending while still waiting for the frame sends a hand-back at once.
    presenter->OnKey(kCalibrationKeyEsc);
    EXPECT_EQ(main_.Count(kMsgDeviceClosed), 1);
    main_.SendDeviceClosed(u"SERIAL-A", 2);
    loop_.RunPending();
    // A frame freed after the end is not opened, and is handed back again.
    EXPECT_EQ(touches_.opens, 0);
    // Its own hand-back at the end, then a second one once the service let go.
    EXPECT_EQ(main_.Count(kMsgDeviceClosed), 2);
}

TEST_F(CalibrationPresenterTest, AFrameThatCannotBeOpenedFailsAndIsHandedBack) {
    touches_.opensOk = false;
    auto presenter = Make();
    presenter->Start();
    loop_.RunPending();
    // Run twice so that work queued while the first pass runs also gets done before the checks.
    loop_.RunPending();
    EXPECT_EQ(presenter->GetResult(), CalibrationPresenter::Result::Cancel);
    ASSERT_EQ(view_.messages.size(), 1u);
    EXPECT_EQ(view_.messages[0].first, "Calibration Failed");
    EXPECT_EQ(view_.messages[0].second, "Try to open device fail, recalibration or replug the device and retry.");
    EXPECT_EQ(main_.Count(kMsgDeviceClosed), 1);
    // A failed open sends no DeviceOpened, only the hand-back.
    EXPECT_EQ(main_.Count(kMsgDeviceOpened), 0);
}

TEST_F(CalibrationPresenterTest, TurnedDisplayShowsTheTargetsTurned) {
    auto presenter = Make(1);
    // Orientation 1 shows the targets turned; an unknown orientation keeps the defaults untouched.
    EXPECT_EQ(presenter->ShownTargets(), (CalibrationPoints{24576, 24576, 8192, 24576, 24576, 8192, 8192, 8192}));
    auto unknown = Make(std::nullopt);
    EXPECT_EQ(unknown->ShownTargets(), kDefaultCalibrationPoints);
}

TEST_F(CalibrationPresenterTest, APresenterGoneBeforeItsRepliesRunIgnoresThem) {
    main_.replyCode = 0;
    {
        auto presenter = Make();
        presenter->Start();
    }
    // The reply was sent during Start and its handling queued on the loop; it runs only after the
    // presenter is destroyed and must not open the device.
    loop_.RunPending();
    EXPECT_EQ(touches_.opens, 0);
}

}  // namespace
}  // namespace KX_MT_Service
