/*
 * Drives one calibration run on the panel's bus and event loop. Start asks over the bus for the
 * device, and the reply either starts at once, cancels, or waits for a device-closed message with
 * reason 2. StartCalibration then opens the touch source and, after a reset pause, shows the
 * screen and the first target. Touches are stamped and posted to the loop, filtered by the accept
 * rectangle and the settle and hold times, and taken at frame ends. Four accepted touches complete
 * a cell, and NextCell walks the grid. Ok publishes every finished cell on the calibration-done
 * message. Cancel, Ok and the timeouts all end in Finish.
 */
#include "panel/calibration/CalibrationPresenter.h"

#include <cmath>
#include <vector>

#include "commonlib/log/ErrorLog.h"

namespace KX_MT_Service {

namespace {

constexpr char kTouchPromptText[] = "Please touch the sign";
constexpr char kReleasePromptText[] = "Please release your finger.";
// A touch is accepted only after the target has been shown for longer than this.
constexpr std::uint64_t kTargetSettleMs = 1000;
// A touch must also have been held longer than this before its move or release counts.
constexpr std::uint64_t kHoldMs = 800;

// Folds only the ASCII letters A..Z; other characters must match exactly.
bool SameNameIgnoringCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y) return false;
    }
    return true;
}

// Smooths a stored coordinate toward the new one with equal weight: stored 1000 and value 1200
// give 1100. Each move halves the older history again.
std::int32_t Average(std::int32_t stored, std::int32_t value) {
    const double mean = 0.5 * static_cast<std::uint32_t>(stored) + 0.5 * static_cast<std::uint32_t>(value);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(mean));
}

}  // namespace

CalibrationPresenter::CalibrationPresenter(const CalibrationLinks& links, std::u16string devicePath,
                                           std::u16string deviceName, const CalibrationPoints& targets,
                                           std::optional<int> orientation)
    : ITool(links.bus),
      links_(links),
      devicePath_(std::move(devicePath)),
      deviceName_(std::move(deviceName)),
      calibrationDoneId_(links.bus.GetMessageId(kMsgCalibrationDone)) {
    // The targets are set before the margins, and the accept rectangle is computed here from the
    // initial margins.
    SetTargets(targets, orientation);
    SetGridMargins(1, 1);
    links_.bus.AddListener(this);
}

CalibrationPresenter::~CalibrationPresenter() {
    links_.bus.RemoveListener(this);
    links_.loop.KillTimer(PanelTimer::kCalibrationTarget);
    links_.loop.KillTimer(PanelTimer::kCalibrationResetPause);
    // The touch source is closed only if StartCalibration opened it. The calibration-done id is
    // released, matching the GetMessageId made in the initializer.
    if (screenOpen_) links_.touches.Close();
    links_.bus.ReleaseMessageId(kMsgCalibrationDone);
}

void CalibrationPresenter::SetWindowSize(int width, int height) {
    windowWidth_ = width;
    windowHeight_ = height;
}

void CalibrationPresenter::SetGrid(const CalibrationGrid& grid) {
    // A new grid also resets the current cell to its start row and column.
    grid_ = grid;
    row_ = grid.startRow;
    column_ = grid.startColumn;
}

void CalibrationPresenter::SetFixedCell(const CellRect& cell) {
    fixedCell_ = cell;
}

void CalibrationPresenter::SetCaption(std::u16string caption) {
    caption_ = std::move(caption);
}

// Without an orientation the targets are shown unrotated, and the failure is logged.
// normalisedTargets_ holds 0..1 fractions used to place the marker within a cell; 8192 becomes
// 0.25.
void CalibrationPresenter::SetTargets(const CalibrationPoints& targets, std::optional<int> orientation) {
    if (orientation) {
        shownTargets_ = RotateTargetsForDisplay(targets, *orientation);
    } else {
        GetErrorLog().LogError("GetDisplayOrientation fail:%s\n", "display orientation unknown");
        shownTargets_ = targets;
    }
    for (std::size_t i = 0; i < shownTargets_.size(); ++i) normalisedTargets_[i] = shownTargets_[i] / 32768.0;
}

void CalibrationPresenter::SetGridMargins(int rows, int columns) {
    // Each call divides the current margins again, so calls compound. The rectangle is the
    // touch-space area inside the margins; touch-downs outside it are ignored.
    if (rows > 0) marginY_ /= rows;
    if (columns > 0) marginX_ /= columns;
    acceptRect_ = {static_cast<int>(marginX_ * kTouchFullScale), static_cast<int>(marginY_ * kTouchFullScale),
                   static_cast<int>((1 - marginX_) * kTouchFullScale),
                   static_cast<int>((1 - marginY_) * kTouchFullScale)};
}

void CalibrationPresenter::Start() {
    // A zero size falls back to the view's screen size; if that is also zero it is only logged.
    if (windowWidth_ == 0 || windowHeight_ == 0) {
        links_.view.GetScreenSize(windowWidth_, windowHeight_);
        if (windowWidth_ == 0 || windowHeight_ == 0) {
            GetErrorLog().LogError("get system metrics of screen resolution fail:%d\n", 0);
        }
    }
    GetErrorLog().Log("calibrate show:%s\n", MakeTimeStampName().c_str());
    escAllowed_ = true;
    links_.view.ShowHint("Loading ...");
    waitForClose_ = false;
    // Argument 2 is the same reason that HandleDeviceClosed later waits for. The answer arrives
    // through OnReplyOfRequestOpenDevice.
    links_.bus.Send({requestOpenDeviceId_, this, nullptr, {deviceName_, std::int32_t{2}}});
}

void CalibrationPresenter::Post(std::function<void()> task) {
    // A posted task runs only if lifetime_ still has an owner when the loop reaches it. A reply or
    // touch posted just before the presenter goes away therefore does nothing.
    std::weak_ptr<int> alive = lifetime_;
    links_.loop.Post([alive, task = std::move(task)] {
        if (!alive.expired()) task();
    });
}

void CalibrationPresenter::OnReplyOfRequestOpenDevice(const BusMessage& message) {
    // A missing argument leaves -1, which HandleReply ignores.
    std::int32_t code = -1;
    BusInt(message, 1, code);
    Post([this, code] { HandleReply(code); });
}

void CalibrationPresenter::OnDeviceClosed(const BusMessage& message) {
    std::u16string name;
    std::int32_t reason = -1;
    BusText(message, 0, name);
    BusInt(message, 1, reason);
    Post([this, name, reason] { HandleDeviceClosed(name, reason); });
}

void CalibrationPresenter::HandleReply(std::int32_t code) {
    // Late replies after a cancel or finish are dropped.
    if (result_ != Result::Running) return;
    waitForClose_ = false;
    switch (code) {
    case 0:
        StartCalibration();
        break;
    case 1:
        links_.view.ShowMessage(
            "Warning", "Other tool is opening the device, please wait and have a try after the tool exit.", false);
        Finish(Result::Cancel);
        break;
    // Code 2: the device is held elsewhere and is being released. The run continues once the
    // matching device-closed message arrives.
    case 2:
        waitForClose_ = true;
        break;
    default:
        break;
    }
}

void CalibrationPresenter::HandleDeviceClosed(const std::u16string& name, std::int32_t reason) {
    // Only a reason-2 close of this device, matched ignoring ASCII case, and only while waiting,
    // is acted on.
    if (reason != 2 || !waitForClose_ || !SameNameIgnoringCase(name, deviceName_)) return;
    waitForClose_ = false;
    if (result_ != Result::Running) {
        // Ended while the service let go of the frame: hand it back at once.
        CloseCalibrationScreen();
        return;
    }
    StartCalibration();
}

void CalibrationPresenter::StartCalibration() {
    GetErrorLog().Log("calibrate start:%s\n", MakeTimeStampName().c_str());
    // The source's Close stops its callbacks, and the destructor closes it.
    const bool opened =
        links_.touches.Open(devicePath_, screenOptions_, [this](const TouchPointData& point) { OnTouchPoint(point); });
    if (!opened) {
        links_.view.ShowMessage("Calibration Failed",
                                "Try to open device fail, recalibration or replug the device and retry.", true);
        links_.view.HideHint();
        // The cancel is posted rather than called, so the failure message is shown before the run
        // ends, and it is skipped if the run already ended.
        Post([this] {
            if (result_ == Result::Running) Cancel();
        });
        return;
    }
    screenOpen_ = true;
    links_.bus.Send({deviceOpenedId_, this, nullptr, {deviceName_}});
    escAllowed_ = false;
    links_.view.SetWaitCursor(true);
    // Esc stays disabled with a wait cursor until the reset-pause timer fires FinishResetPause.
    links_.loop.SetTimer(PanelTimer::kCalibrationResetPause, kCalibrationResetPauseMs, [this] { FinishResetPause(); });
}

void CalibrationPresenter::FinishResetPause() {
    links_.loop.KillTimer(PanelTimer::kCalibrationResetPause);
    links_.view.SetWaitCursor(false);
    links_.view.SetHintTitle("Reset Touchscreen Data");
    links_.view.HideHint();
    escAllowed_ = true;
    links_.view.ShowScreen(windowWidth_, windowHeight_);
    UpdateCellLayout();
    links_.view.ShowPrompt(CalibrationPrompt::Touch, kTouchPromptText, (cell_.left + cell_.right) / 2,
                           (cell_.top + cell_.bottom) / 2);
    touchPromptShown_ = true;
    // The settle time counts from here, and touches arriving before armed_ is set are not
    // accepted.
    targetShownMs_ = links_.clock.NowMs();
    armed_ = true;
    PlaceTargetMarker(targetIndex_);
    // If no target is taken before the timeout, the run is cancelled.
    RestartTargetTimer();
}

void CalibrationPresenter::OnTouchPoint(const TouchPointData& point) {
    // The arrival time is taken now, not when the loop runs the task, so hold and settle checks
    // measure the touch itself.
    const std::uint64_t now = links_.clock.NowMs();
    Post([this, point, now] { HandleTouch(point, now); });
}

bool CalibrationPresenter::IsTouchAcceptable(std::uint64_t now, std::uint64_t downTime) const {
    // Unsigned differences: with the target shown at 10000, a touch down at 10500 and released at
    // 11400 passes, since 1400 > 1000 and 900 > 800.
    return armed_ && now - targetShownMs_ > kTargetSettleMs && now - downTime > kHoldMs;
}

void CalibrationPresenter::HandleTouch(const TouchPointData& point, std::uint64_t now) {
    if (result_ != Result::Running) return;
    switch (point.type) {
    case kTouchDown:
        // A down outside the accept rectangle is never stored, so its later moves and release find
        // nothing.
        if (point.x >= acceptRect_.left && point.x < acceptRect_.right && point.y >= acceptRect_.top &&
            point.y < acceptRect_.bottom) {
            live_[point.id] = point;
            downTimes_[point.id] = now;
        }
        break;
    case kTouchMove: {
        auto found = live_.find(point.id);
        if (found == live_.end()) break;
        TouchPointData& stored = found->second;
        stored.x = Average(stored.x, point.x);
        stored.y = Average(stored.y, point.y);
        stored.w = Average(stored.w, point.w);
        stored.h = Average(stored.h, point.h);
        const auto down = downTimes_.find(point.id);
        // The release prompt appears once, at the first move that already meets the settle and
        // hold times.
        if (touchPromptShown_ && down != downTimes_.end() && IsTouchAcceptable(now, down->second)) {
            touchPromptShown_ = false;
            links_.view.ShowPrompt(CalibrationPrompt::Release, kReleasePromptText, (cell_.left + cell_.right) / 2,
                                   (cell_.top + cell_.bottom) / 2);
        }
        break;
    }
    case kTouchUp: {
        const auto down = downTimes_.find(point.id);
        if (down != downTimes_.end() && IsTouchAcceptable(now, down->second)) {
            // The live entry exists here, because downs store the live point and the down time
            // together.
            accepted_[point.id] = live_[point.id];
            acceptedInFrame_ = true;
        }
        // Unaccepted releases are forgotten as well, so an id can start over with its next down.
        downTimes_.erase(point.id);
        live_.erase(point.id);
        break;
    }
    case kFrameBegin:
        acceptedInFrame_ = false;
        break;
    case kFrameEnd:
        // Disarmed at the frame's end, not at the first release, so that
        // touches released together reach the point choice.
        if (acceptedInFrame_) {
            armed_ = false;
            TakeAccepted();
        }
        acceptedInFrame_ = false;
        break;
    default:
        break;
    }
}

// One accepted touch is taken directly. Several released in the same frame are offered to the view
// to pick from, with the timeout stopped while it asks. A failed or out-of-range choice shows the
// same target again. Either way the presenter is armed again afterwards.
void CalibrationPresenter::TakeAccepted() {
    std::vector<TouchPointData> touches;
    for (auto& [id, point] : accepted_) touches.push_back(point);
    accepted_.clear();
    if (touches.size() == 1) {
        AcceptTouch(touches[0].x, touches[0].y);
    } else if (touches.size() > 1) {
        links_.loop.KillTimer(PanelTimer::kCalibrationTarget);
        const auto chosen = links_.view.ChoosePoint(touches);
        if (chosen && *chosen < touches.size()) {
            AcceptTouch(touches[*chosen].x, touches[*chosen].y);
        } else {
            RestartTargetTimer();
            links_.view.ShowPrompt(CalibrationPrompt::Touch, kTouchPromptText, (cell_.left + cell_.right) / 2,
                                   (cell_.top + cell_.bottom) / 2);
            touchPromptShown_ = true;
            PlaceTargetMarker(targetIndex_);
        }
    }
    armed_ = true;
}

void CalibrationPresenter::AcceptTouch(std::int32_t x, std::int32_t y) {
    if (result_ != Result::Running) return;
    // The touch fills the slot of the current target, so slot order follows the shown target
    // order.
    current_.touches[2 * targetIndex_] = x;
    current_.touches[2 * targetIndex_ + 1] = y;
    ++targetIndex_;
    if (targetIndex_ >= 4) {
        current_.row = row_;
        current_.column = column_;
        // emplace keeps the first record if this cell was already finished.
        finished_.emplace(std::make_pair(row_, column_), current_);
        // NextCell returns true past the last cell; only then is the result published.
        if (NextCell()) {
            links_.loop.KillTimer(PanelTimer::kCalibrationTarget);
            Ok();
            targetShownMs_ = links_.clock.NowMs();
            return;
        }
    }
    PresentTarget();
    targetShownMs_ = links_.clock.NowMs();
}

bool CalibrationPresenter::NextCell() {
    // Worked on a 1 by 2 grid with endRows 1, endColumns 2: after the first cell column_ becomes
    // 1, which is neither the end nor past the grid width. After the second cell column_ becomes
    // 2, and with row 0 >= 0 the run ends. Moving past the width starts the next row at column 0.
    ++column_;
    targetIndex_ = 0;
    bool end = false;
    if (row_ >= grid_.endRows - 1 && column_ >= grid_.endColumns) {
        end = true;
    } else if (column_ >= grid_.columns) {
        ++row_;
        column_ = 0;
    }
    current_.row = row_;
    current_.column = column_;
    targetShownMs_ = links_.clock.NowMs();
    armed_ = true;
    UpdateCellLayout();
    return end;
}

void CalibrationPresenter::UpdateCellLayout() {
    GetErrorLog().Log("calibrate update hint pos:%s\n", MakeTimeStampName().c_str());
    // A non-empty fixed cell overrides the grid split; otherwise the window is divided evenly.
    // With width 3840 and 2 columns, column 1 spans 1920..3840.
    if (fixedCell_ != CellRect{}) {
        cell_ = fixedCell_;
    } else {
        const int rows = grid_.rows > 0 ? grid_.rows : 1;
        const int columns = grid_.columns > 0 ? grid_.columns : 1;
        cell_.left = column_ * windowWidth_ / columns;
        cell_.right = windowWidth_ * (column_ + 1) / columns;
        cell_.top = windowHeight_ * row_ / rows;
        cell_.bottom = windowHeight_ * (row_ + 1) / rows;
    }
    links_.view.ShowCell(cell_, cell_.left, cell_.top, caption_);
}

void CalibrationPresenter::PresentTarget() {
    RestartTargetTimer();
    links_.view.ShowPrompt(CalibrationPrompt::Touch, kTouchPromptText, (cell_.left + cell_.right) / 2,
                           (cell_.top + cell_.bottom) / 2);
    touchPromptShown_ = true;
    PlaceTargetMarker(targetIndex_);
}

void CalibrationPresenter::PlaceTargetMarker(int index) {
    const double tx = normalisedTargets_[2 * index];
    const double ty = normalisedTargets_[2 * index + 1];
    // Marker at the target's fraction of the cell, rounded: 0.25 of a cell from 0 to 1920 gives
    // 480.
    links_.view.PlaceMarker(static_cast<int>(cell_.left + (cell_.right - cell_.left) * tx + 0.5),
                            static_cast<int>(cell_.top + (cell_.bottom - cell_.top) * ty + 0.5));
}

void CalibrationPresenter::RestartTargetTimer() {
    // Each restart replaces the previous target timeout.
    links_.loop.SetTimer(PanelTimer::kCalibrationTarget, kCalibrationTargetTimeoutMs, [this] {
        links_.loop.KillTimer(PanelTimer::kCalibrationTarget);
        Cancel();
    });
}

void CalibrationPresenter::OnKey(std::int32_t key) {
    if (result_ != Result::Running) return;
    if (key == kCalibrationKeyEnter) {
        // Enter skips the current cell. Past the last cell it publishes what was finished, or
        // cancels when nothing was.
        if (NextCell()) {
            links_.loop.KillTimer(PanelTimer::kCalibrationTarget);
            if (finished_.empty()) {
                Cancel();
            } else {
                Ok();
            }
        } else {
            PresentTarget();
        }
    } else if (key == kCalibrationKeyEsc && escAllowed_) {
        Cancel();
    }
}

void CalibrationPresenter::Cancel() {
    links_.view.HideHint();
    CloseCalibrationScreen();
    Finish(Result::Cancel);
}

void CalibrationPresenter::Ok() {
    CloseCalibrationScreen();
    // Arguments are the cell count, then row, column and eight touch values for each cell: one
    // cell gives 11 integers. Cells follow finished_'s iteration order.
    BusMessage done{calibrationDoneId_, this, nullptr, {static_cast<std::int32_t>(finished_.size())}};
    for (const auto& [cell, record] : finished_) {
        done.arguments.emplace_back(record.row);
        done.arguments.emplace_back(record.column);
        for (std::int32_t value : record.touches) done.arguments.emplace_back(value);
    }
    links_.bus.Send(done);
    Finish(Result::Ok);
}

void CalibrationPresenter::CloseCalibrationScreen() {
    if (screenOpen_) {
        links_.touches.Close();
        screenOpen_ = false;
    }
    // The device-closed message with reason 2 is sent even when no screen was open, which hands
    // the device back after a cancel.
    links_.bus.Send({deviceClosedId_, this, nullptr, {deviceName_, std::int32_t{2}}});
}

void CalibrationPresenter::Finish(Result result) {
    links_.loop.KillTimer(PanelTimer::kCalibrationTarget);
    links_.loop.KillTimer(PanelTimer::kCalibrationResetPause);
    links_.view.SetWaitCursor(false);
    result_ = result;
    // The view learns whether the run ended with Ok.
    links_.view.Close(result == Result::Ok);
}

}  // namespace KX_MT_Service
