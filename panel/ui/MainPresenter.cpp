/*
 * Turns main window commands, core callbacks and desktop events into view updates and core calls.
 * Links bundles the loop, view, window, dialogs, notifier, questions, autostart entry and the
 * callbacks the presenter uses. The core arrives later through Attach, and several handlers return
 * early while it is missing. The status line is rebuilt from the core's service state and the
 * per-device status, and it is written only when it changes. Loop timers drive the loading bar,
 * the preparing and rescale phases, the resume retry and the hold on sleep.
 */
#include "panel/ui/MainPresenter.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "commonlib/mail/ReportMailSettings.h"
#include "commonlib/text/StringHelpers.h"
#include "panel/calibration/CalibrationController.h"
#include "panel/commands/ControlCommands.h"
#include "panel/core/MainControls.h"
#include "panel/core/PanelCore.h"
#include "panel/device/CompositeDeviceRegistry.h"
#include "panel/device/FrameConnector.h"
#include "panel/startup/AutostartEntry.h"

namespace KX_MT_Service {
namespace {

constexpr const char* kVersionPrefix = "Version ";

// Formats into a 1024-byte buffer, so text longer than 1023 characters is cut.
std::string Format(const char* format, auto... values) {
    char text[1024];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// Controls whose change waits for Apply.
bool IsOption(int id) {
    // A change to any of these only enables Apply; OnCommand returns before its switch for them.
    switch (id) {
        case MainControl::kLogTouchData:
        case MainControl::kLaunchAtStartup:
        case MainControl::kTuioSupport:
        case MainControl::kFlashTuioSupport:
        case MainControl::kDoubleClickOptimization:
        case MainControl::kHandwritingOptimization:
        case MainControl::kNightClubMode:
        case MainControl::kMouseKeyboardSimulation:
        case MainControl::kGlobalGestures:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Uses the same 1024-byte limit as Format, then passes the formatted text to the notifier as one
// box of the given kind.
void ShowFormattedMessageBox(platform::Notifier& notifier, platform::NoticeKind kind, const std::string& caption,
                             const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    notifier.Notify(kind, caption, text);
}

MainPresenter::MainPresenter(Links links, std::string title)
    : links_(std::move(links)),
      title_(std::move(title)),
      alerts_({platform::SystemClock(), links_.notifier, links_.trace}) {
    // Sets the Launch at Startup box to the autostart entry's current state before any command
    // arrives.
    OnWindowOpened();
}

MainPresenter::~MainPresenter() {
    // Each timer the presenter may have armed is killed, so no callback reaches a destroyed
    // presenter. ReleaseSleep also kills the sleep hold and runs any pending sleep callback.
    for (const TimerId id : {PanelTimer::kRescaleProgress, PanelTimer::kPreparingProgress,
                             PanelTimer::kPreparingEnd, PanelTimer::kLoadingStep,
                             PanelTimer::kRescaleHint, PanelTimer::kResume}) {
        links_.loop.KillTimer(id);
    }
    ReleaseSleep();
}

void MainPresenter::Attach(PanelCore& core) {
    core_ = &core;
    // The Send Log button is enabled only once a core is attached and sendLog_ is set.
    if (sendLog_) links_.view.SetEnabled(MainControl::kSendLog, true);
}

void MainPresenter::OnCommand(int id) {
    MainView& view = links_.view;
    if (IsOption(id)) {
        view.SetEnabled(MainControl::kApply, true);
        return;
    }
    switch (id) {
        // OK and Apply take the same path; ApplyWithButton tells the core which button it was.
        case MainCommand::kOk:
            ApplyWithButton(id);
            break;
        case MainControl::kApply:
            ApplyWithButton(id);
            break;
        case MainCommand::kCancel:
            links_.window.PutAway();
            break;
        case MainControl::kCalibrate:
            RunCalibrationStep(links_.calibrate);
            break;
        case MainControl::kResetCalibration:
            RunCalibrationStep(links_.resetCalibration);
            break;
        case MainControl::kResetDefaults:
            if (core_ == nullptr) break;
            // The defaults turn the entry on.
            core_->ResetDefaultSettings();
            // The reset may have changed the entry, so the shown state is read again; otherwise
            // the next Apply could treat the change as the user's.
            autostartShown_ = links_.autostart.IsEnabled();
            break;
        case MainCommand::kDiagnose:
            links_.dialogs.RunTools(view.Text(MainControl::kDeviceCombo));
            break;
        case MainControl::kSendLog:
            if (core_ != nullptr) core_->StartSendLog();
            break;
        case MainControl::kHeightSetting:
            ShowFormattedMessageBox(links_.notifier, platform::NoticeKind::Error, "Not Single Side Touchscreen",
                                    "The screen [%s] is not \"Single Side Touchscreen\".\nIts height is fixed, can "
                                    "NOT be adjusted here.",
                                    view.Text(MainControl::kDeviceCombo).c_str());
            break;
        case MainCommand::kConnectNubo:
            ToggleNubo();
            break;
        case MainControl::kNativeTouch:
            ConfirmNativeTouch();
            break;
        case MainCommand::kExit:
            // Without a core there is no service to stop, so the loop is quit directly.
            if (core_ != nullptr) core_->Exit();
            else links_.loop.Quit();
            break;
        case MainCommand::kAbout:
            links_.window.ShowAbout(About());
            break;
        case MainCommand::kOpen:
            OpenPanel();
            break;
        case MainCommand::kHomepage:
            links_.openAddress(kHomepageAddress);
            break;
        case MainControl::kDeviceCombo:
            OnDeviceSelected();
            break;
        default:
            break;
    }
}

void MainPresenter::ApplyWithButton(int button) {
    // Without a core nothing is applied, not even the autostart box.
    if (core_ == nullptr) return;
    core_->ApplyOptions(button == MainCommand::kOk ? OptionsButton::Ok : OptionsButton::Apply);
    // Only a change of the box is the user's: an entry made or removed
    // elsewhere since the window opened is left as it is.
    const bool wanted = links_.view.IsChecked(MainControl::kLaunchAtStartup);
    // For example, the window opened with the entry off and the user ticked the box: wanted is
    // true and autostartShown_ is false, so Set(true) runs. An untouched box returns here.
    if (wanted == autostartShown_) return;
    std::string failure;
    if (links_.autostart.Set(wanted, &failure)) {
        autostartShown_ = wanted;
        return;
    }
    // The failure text from Set is logged with a line end added.
    links_.logError(failure + "\n");
    // The box shows what is there, not what was asked for.
    OnWindowOpened();
}

void MainPresenter::OnWindowOpened() {
    // Called from the constructor, when the window opens and after a failed autostart change; each
    // call sets the box to the entry's current state.
    autostartShown_ = links_.autostart.IsEnabled();
    links_.view.SetChecked(MainControl::kLaunchAtStartup, autostartShown_);
}

void MainPresenter::OnReopenedAfterCalibration(const std::u16string& serial) {
    if (calibration_ != nullptr) calibration_->OnReopenedAfterCalibration(serial);
}

void MainPresenter::OnCompositeOpened(const std::u16string& serial, std::int32_t value) {
    // Serials are upper-cased here and in OnCompositeClosed, so the same member gives the same
    // combo entry on open and on close.
    const std::u16string member = ToUpperAscii(serial);
    MainView& view = links_.view;
    // The grid size is read only while grid_ is still {0,0}; OnCompositeClosed sets it back to
    // {0,0} when the last member closes.
    if (registry_ != nullptr && grid_ == std::pair<std::int32_t, std::int32_t>{0, 0}) {
        if (const auto size = registry_->GetOpenCompositeSize()) grid_ = *size;
    }
    view.SetTitle(title_ + " (Device Connected)");
    view.SetEnabled(MainControl::kCalibrate, true);
    view.SetEnabled(MainControl::kResetCalibration, true);
    ShowMember(member);
    // The scan rate cannot be changed on a composite, so the slider is disabled and a caption says
    // so.
    view.SetEnabled(MainControl::kScanRateSlider, false);
    view.SetText(MainControl::kScanRateCaption, "(current device not supported)");
    // A reopen for calibration, while calibration cells are present, hands the member to the
    // calibration controller and shows the preparing progress.
    if (value == kReasonCalibration && calibration_ != nullptr && !calibration_->Cells().Cells().empty()) {
        calibration_->OnCompositeReopened(member);
        StartPreparingProgress();
    }
    RefreshStatusLine();
}

void MainPresenter::OnCompositeClosed(const std::u16string& serial, std::int32_t value) {
    const std::u16string member = ToUpperAscii(serial);
    MainView& view = links_.view;
    view.RemoveComboEntry(MainControl::kDeviceCombo, WideStringToString(member));
    // While other members stay open, only this member's rescale wait and status are dropped and
    // the first remaining entry is shown; otherwise the core shows the disconnected state.
    if (Composites().HasOpenMembers()) {
        if (core_ != nullptr) core_->ForgetAwaitingRescale(member);
        status_.Forget(member);
        RefreshStatusLine();
        view.SelectFirstComboEntry(MainControl::kDeviceCombo);
        const std::string top = view.Text(MainControl::kDeviceCombo);
        if (!top.empty()) ShowMember(StringToWideString(top));
        return;
    }
    if (core_ != nullptr) core_->ShowDisconnectedState(value);
    grid_ = {0, 0};
}

void MainPresenter::OnDeviceSelected() {
    if (!Composites().HasOpenMembers()) return;
    const std::u16string serial = StringToWideString(links_.view.Text(MainControl::kDeviceCombo));
    // Reset Calibration stays disabled for the serials that the calibration controller lists in
    // ResetDisabled.
    const bool staysDisabled = calibration_ != nullptr && calibration_->ResetDisabled().count(serial) != 0;
    links_.view.SetEnabled(MainControl::kResetCalibration, !staysDisabled);
    ShowMember(serial);
}

void MainPresenter::ShowMember(const std::u16string& serial) {
    MainView& view = links_.view;
    const std::string name = WideStringToString(serial);
    view.SelectComboEntry(MainControl::kDeviceCombo, name);
    if (registry_ == nullptr) return;
    if (const auto info = registry_->FindMemberInfo(serial)) {
        // A member is never read like a single frame: its HID version and
        // string-15 code stand for the firmware words.
        const DeviceInfo firmware{info->version, info->versionCode, 0, info->versionCode};
        view.SetText(MainControl::kFirmwareVersion, FirmwareText(firmware));
        view.SetText(MainControl::kTouchPoints, TouchPointsText(firmware));
    } else {
        links_.logError(Format(" the phyDevInfo of sn:[%s] is not found.\n", name.c_str()));
    }
    // Row and column are shown counting from 1: position {0,1} in a grid of {2,3} gives
    // (Row:1,Col:2) of [2,3].
    if (const auto position = registry_->GetMemberPosition(serial)) {
        view.SetText(MainControl::kCompositePosition,
                     Format("(Row:%d,Col:%d) of [%d,%d]", position->first + 1, position->second + 1, grid_.first,
                            grid_.second));
    }
    view.SetVisible(MainControl::kCompositeLabel, true);
    view.SetVisible(MainControl::kCompositePosition, true);
}

std::int32_t MainPresenter::LastCalibrationAction() const {
    // Returns -1 when there is no calibration controller.
    return calibration_ != nullptr ? calibration_->LastCalibrationAction() : -1;
}

void MainPresenter::OnBusMessage(const BusMessage& message) {
    if (calibration_ != nullptr) calibration_->OnCalibrationDone(message);
}

void MainPresenter::RunCalibrationStep(const std::function<void()>& step) {
    // An empty step, with no calibration wired in, is logged instead of run.
    if (step) step();
    else links_.logError("calibration is not available\n");
}

void MainPresenter::ConfirmNativeTouch() {
    MainView& view = links_.view;
    const bool on = view.IsChecked(MainControl::kNativeTouch);
    // Only turning native touch off asks first; a No puts the tick back and leaves Apply as it
    // was.
    if (!on && !links_.questions.AskYesNo(kDisableNativeTouchCaption, kDisableNativeTouchText)) {
        view.SetChecked(MainControl::kNativeTouch, true);
        return;
    }
    links_.trace(Format("Windows Native Touch is %s by user\n", on ? "ON" : "OFF"));
    view.SetEnabled(MainControl::kApply, true);
}

void MainPresenter::ToggleNubo() {
    // Disconnecting needs no dialog. Connecting happens only when the remote dialog returns true,
    // so a cancelled dialog leaves the button text unchanged.
    if (nuboConnected_) {
        nuboConnected_ = false;
        links_.view.SetText(MainCommand::kConnectNubo, "Connect Nubo");
    } else if (links_.dialogs.RunNuboRemote()) {
        nuboConnected_ = true;
        links_.view.SetText(MainCommand::kConnectNubo, "Disconnect Nubo");
    }
}

void MainPresenter::OnScanRateMoved() {
    if (core_ == nullptr) return;
    const std::int32_t rate = PanelCore::SliderToRate(links_.view.SliderPosition(MainControl::kScanRateSlider));
    // Apply is enabled only when the slider maps to a rate other than the applied fps; moving the
    // slider back to that rate leaves Apply as it was.
    if (rate != core_->Settings().fps) links_.view.SetEnabled(MainControl::kApply, true);
}

void MainPresenter::OpenPanel() {
    links_.window.ShowAndRaise();
}

void MainPresenter::OnRequest(std::int32_t request) {
    switch (request) {
        case 0:
            OpenPanel();
            break;
        // Request 2 calibrates with the window on screen: a hidden window is shown for the
        // calibration and put away afterwards.
        case 2: {
            const bool wasShown = links_.window.IsWindowShown();
            if (!wasShown) OpenPanel();
            RunCalibrationStep(links_.calibrate);
            if (!wasShown) links_.window.PutAway();
            break;
        }
        case 3:
            RunCalibrationStep(links_.resetCalibration);
            break;
        default:
            break;
    }
}

void MainPresenter::OnSessionEvent(SessionEvent event, std::function<void()> readyForSleep) {
    // Without a core nothing is done, but the sleep callback still runs at once so that suspend is
    // not held up.
    if (core_ == nullptr) {
        if (readyForSleep) readyForSleep();
        return;
    }
    switch (event) {
        case SessionEvent::SwitchedBack:
            sessionLocked_ = false;
            core_->StartWatchdog();
            core_->StartPlatform();
            break;
        case SessionEvent::SwitchedAway:
            sessionLocked_ = true;
            core_->StopWatchdog();
            core_->StopPlatform();
            break;
        case SessionEvent::Locked:
            sessionLocked_ = true;
            break;
        case SessionEvent::Unlocked:
            sessionLocked_ = false;
            // Unlocking tells the frames first, then asks the core for an open attempt.
            if (frames_ != nullptr) frames_->OnSessionUnlocked();
            core_->OpenAttempt(kReasonPlain);
            break;
        case SessionEvent::Suspending:
            // The devices are closed, and the sleep callback is held until they have closed or the
            // hold timer fires.
            core_->CloseTouchDevices(kReasonPlain);
            HoldSleepUntilClosed(std::move(readyForSleep));
            break;
        case SessionEvent::Resumed:
            // The timer kills itself the first time it fires, so it works as a single delay of
            // kResumeDelayMs before the reopen; core_ is checked again inside the callback.
            links_.loop.SetTimer(PanelTimer::kResume, kResumeDelayMs, [this] {
                links_.loop.KillTimer(PanelTimer::kResume);
                if (core_ != nullptr) core_->OpenAttempt(kReasonPlain);
            });
            break;
    }
}

void MainPresenter::HoldSleepUntilClosed(std::function<void()> readyForSleep) {
    // A callback left from an earlier suspend is run first, so at most one is held.
    ReleaseSleep();
    readyForSleep_ = std::move(readyForSleep);
    // With no frame open there is nothing to wait for, and the new callback runs at once.
    if (!AnyFrameOpen()) {
        ReleaseSleep();
        return;
    }
    // If no ClearDeviceStatus releases the hold within kSleepHoldMs, the timer logs and lets sleep
    // go anyway.
    links_.loop.SetTimer(PanelTimer::kSleepHold, kSleepHoldMs, [this] {
        links_.logError("the frame did not close before sleep\n");
        ReleaseSleep();
    });
}

bool MainPresenter::AnyFrameOpen() {
    return core_ != nullptr && (core_->DeviceOpen() || Composites().HasOpenMembers());
}

void MainPresenter::ReleaseSleep() {
    links_.loop.KillTimer(PanelTimer::kSleepHold);
    // std::exchange empties readyForSleep_ before the call, so the callback runs once even if
    // ReleaseSleep is reached again from inside it.
    if (const std::function<void()> ready = std::exchange(readyForSleep_, nullptr)) ready();
}

void MainPresenter::OnDisplayChanged() {
    if (core_ == nullptr) return;
    // The orientation is applied locally before the service is told, and both use the same
    // bound_with_display setting.
    const std::int32_t follow = core_->Settings().bound_with_display;
    ApplyOrientationFollow(follow);
    core_->Send(EncodeDisplayChanged(follow));
}

void MainPresenter::ApplyOrientationFollow(std::int32_t follow) {
    // A follow of 0, or a rotation other than 90, 180 or 270, gives the identity order. An
    // unreadable rotation keeps the previous order, and updateOrientation is called in every case.
    if (follow == 0) {
        pointOrder_ = {0, 1, 2, 3};
    } else if (const std::optional<int> rotation = links_.displayRotation()) {
        switch (*rotation) {
            case 90:
                pointOrder_ = {2, 0, 3, 1};
                break;
            case 180:
                pointOrder_ = {3, 2, 1, 0};
                break;
            case 270:
                pointOrder_ = {1, 3, 0, 2};
                break;
            default:
                pointOrder_ = {0, 1, 2, 3};
                break;
        }
    } else {
        links_.logError("GetDisplayOrientation fail:the display rotation cannot be read\n");
    }
    links_.updateOrientation(follow != 0);
}

std::string ServiceNotRunningText(const std::optional<platform::ChildStatus>& end) {
    // Adds how the process ended, in brackets, when the end is known; otherwise returns the bare
    // text.
    return end ? std::string(kServiceNotRunning) + " (" + end->Text() + ")" : kServiceNotRunning;
}

void MainPresenter::RefreshStatusLine() {
    // Without the service no frame can be open, whatever a frame said last;
    // one that ended stays said so while it is relaunched, until one answers.
    const bool notRunning = core_ != nullptr && (core_->ServiceStopped() || core_->ServiceEnded());
    std::string idle;
    // With a frame open the idle text is " running ok". With none open, a service that has not
    // answered yet shows kServiceStarting; otherwise the idle text stays empty.
    if (AnyFrameOpen()) idle = " running ok";
    else if (core_ != nullptr && !core_->ServiceAnswered()) idle = kServiceStarting;
    const std::string text = notRunning ? ServiceNotRunningText(core_->ServiceEnd()) : status_.Line(idle);
    const bool error = notRunning || status_.HasError();
    // Unchanged text and error flag write nothing. A change of only the error flag updates the
    // window but adds no trace line, because only text changes are traced.
    if (statusShownOnce_ && text == shownStatus_ && error == shownError_) return;
    const bool textChanged = !statusShownOnce_ || text != shownStatus_;
    statusShownOnce_ = true;
    shownStatus_ = text;
    shownError_ = error;
    links_.window.SetStatusLine(text, error);
    if (textChanged) links_.trace("Status: " + text + "\n");
}

void MainPresenter::ReportDeviceStatus(const EventValue& status) {
    status_.Report(status);
    // The status also goes to the alerts before the line is rebuilt.
    alerts_.OnStatus(status);
    RefreshStatusLine();
}

void MainPresenter::ClearDeviceStatus() {
    status_.Clear();
    RefreshStatusLine();
    // The core clears the status when the frame has closed.
    if (readyForSleep_ && !AnyFrameOpen()) ReleaseSleep();
}

void MainPresenter::ShowLoadingFrom(int position) {
    links_.window.ShowLoading(position);
    // kLoadingStep steps the bar every kProgressStepMs until an End call kills it.
    links_.loop.SetTimer(PanelTimer::kLoadingStep, kProgressStepMs, [this] { links_.window.StepLoading(); });
}

void MainPresenter::StartPreparingProgress() {
    status_.SetMessage(" preparing for touch");
    RefreshStatusLine();
    ShowLoadingFrom(0);
    links_.loop.SetTimer(PanelTimer::kPreparingProgress, kProgressStepMs, [this] { links_.window.StepLoading(); });
    // Preparing ends by itself after kPreparingMs through EndPreparing, which kills all three
    // timers and clears the message.
    links_.loop.SetTimer(PanelTimer::kPreparingEnd, kPreparingMs, [this] { EndPreparing(); });
}

void MainPresenter::EndPreparing() {
    links_.loop.KillTimer(PanelTimer::kPreparingProgress);
    links_.loop.KillTimer(PanelTimer::kPreparingEnd);
    links_.loop.KillTimer(PanelTimer::kLoadingStep);
    status_.SetMessage("");
    RefreshStatusLine();
    links_.window.HideLoading();
}

void MainPresenter::StartRescaleProgress(const std::u16string&) {
    // Night Club Mode is disabled at the start of a rescale.
    links_.view.SetEnabled(MainControl::kNightClubMode, false);
    status_.SetMessage(" resetting touchscreen data");
    RefreshStatusLine();
    ShowLoadingFrom(0);
    links_.loop.SetTimer(PanelTimer::kRescaleProgress, kProgressStepMs, [this] { links_.window.StepLoading(); });
}

void MainPresenter::EndRescaleProgress() {
    links_.loop.KillTimer(PanelTimer::kRescaleProgress);
    links_.loop.KillTimer(PanelTimer::kLoadingStep);
    status_.SetMessage("");
    RefreshStatusLine();
    links_.window.HideLoading();
}

void MainPresenter::StartRescaleHint() {
    links_.loop.SetTimer(PanelTimer::kRescaleHint, kRescaleHintMs, [this] { OnRescaleHint(); });
}

void MainPresenter::StopRescaleHint() {
    links_.loop.KillTimer(PanelTimer::kRescaleHint);
}

void MainPresenter::OnRescaleHint() {
    // The timer is killed first, so the hint fires once. Only the first serial awaiting a rescale
    // is offered, and only while Night Club Mode is checked.
    links_.loop.KillTimer(PanelTimer::kRescaleHint);
    if (core_ == nullptr || core_->AwaitingRescale().empty()) return;
    if (!links_.view.IsChecked(MainControl::kNightClubMode)) return;
    const std::u16string serial = *core_->AwaitingRescale().begin();
    const std::string name = WideStringToString(serial);
    // The rescale is sent only when the hint box returns true; a cancel is only traced.
    if (ShowHintBox("Reset Touchscreen Data", kResetTouchscreenText)) {
        ShowWaitCursor(1000);
        StartRescaleProgress(serial);
        core_->Send(EncodeRescale(serial));
        links_.trace(Format("NightClubMode ON, [%s] plugin and rescaling\n", name.c_str()));
    } else {
        links_.trace(Format("NightClubMode ON, [%s] plugin but rescale CANCELED\n", name.c_str()));
    }
}

bool MainPresenter::ShowHintBox(const std::string& caption, const std::string& text) {
    // Each hint box is given kHintCountdown as its count-down.
    return links_.dialogs.RunHint(caption, text, kHintCountdown);
}

bool MainPresenter::AskYesNo(const std::string& caption, const std::string& text) {
    return links_.questions.AskYesNo(caption, text);
}

void MainPresenter::ShowWaitCursor(std::uint32_t ms) {
    links_.window.ShowWaitCursor(ms);
}

void MainPresenter::SetWaitCursor(bool on) {
    links_.window.SetWaitCursor(on);
}

AboutContent MainPresenter::About() const {
    AboutContent about;
    about.serial = links_.view.Text(MainControl::kDeviceCombo);
    // Without a core, the device fields are built from PanelCore::kNoDeviceRead.
    const DeviceInfo device = core_ != nullptr ? core_->Device() : PanelCore::kNoDeviceRead;
    about.deviceVersion = DeviceVersionText(device);
    std::string version = links_.view.Text(MainControl::kVersionText);
    // A leading "Version " is stripped from the shown version text, so the About line does not say
    // Version twice; text without the prefix is used as it is.
    if (version.rfind(kVersionPrefix, 0) == 0) version.erase(0, std::char_traits<char>::length(kVersionPrefix));
    about.panelVersion = Format("%s %s", "Korvex Gestara Version", version.c_str());
    about.firmware = FirmwareText(device);
    about.homepage = Format("Homepage : %s", kHomepageAddress);
    about.email = Format("Email : %s", kSupportAddress);
    return about;
}

}  // namespace KX_MT_Service
