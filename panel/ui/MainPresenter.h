#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "commonlib/loop/EventLoop.h"
#include "panel/core/MainView.h"
#include "panel/core/PanelTimers.h"
#include "panel/core/PresenterHooks.h"
#include "panel/device/DeviceStatusAlerts.h"
#include "panel/ui/MainWindow.h"
#include "panel/ui/StatusBoard.h"
#include "platform/input/ChildProcessControl.h"
#include "platform/notifier/Notifier.h"
#include "platform/notifier/Questions.h"
#include "platform/session/SessionEvents.h"

namespace KX_MT_Service {

class AutostartEntry;
class CalibrationController;
class CompositeDeviceRegistry;
class FrameConnector;
class PanelCore;

using SessionEvent = platform::SessionEvent;

// Asked when the user unchecks "Native Touch".
inline constexpr char kDisableNativeTouchCaption[] = "Disable Native Touch";
inline constexpr char kDisableNativeTouchText[] =
    "Do you really want to DISABLE the native touch of the desktop (its virtual touchscreen)? \n\nAfter disabled, "
    "the native touch take no effect, you will need mouse/keyboard to operate the desktop.";

// The status line while no service runs.
inline constexpr char kServiceNotRunning[] = " the service is not running";
// The status line from a launch until the service answers.
inline constexpr char kServiceStarting[] = " starting the service";

// The status line of a service that ended: how, when that could be read.
std::string ServiceNotRunningText(const std::optional<platform::ChildStatus>& end);

// The main window's logic on top of the core: its commands, the tray menu,
// the Loading progress, the status line, the rescale hint, the session and
// display events, and the boxes the core asks for. Everything runs on the
// event loop; Attach gives it the core once that exists.
class MainPresenter final : public PresenterHooks {
public:
    static constexpr std::uint32_t kProgressStepMs = 200;
    static constexpr std::uint32_t kPreparingMs = 2000;
    static constexpr std::uint32_t kRescaleHintMs = 15000;
    static constexpr std::uint32_t kResumeDelayMs = 2000;
    // The longest the machine's sleep waits for the frame to close (the
    // system's own limit is 5 s by default).
    static constexpr std::uint32_t kSleepHoldMs = 3000;
    static constexpr int kHintCountdown = 10;

    struct Links {
        EventLoop& loop;
        MainView& view;
        MainWindow& window;
        MainDialogs& dialogs;
        platform::Notifier& notifier;
        platform::Questions& questions;
        AutostartEntry& autostart;
        // The primary display's rotation in degrees; nothing when it cannot be read.
        std::function<std::optional<int>()> displayRotation;
        // Rebuilds the shared orientation transform (bound to the display or not).
        std::function<void(bool)> updateOrientation;
        // The calibration and its reset (buttons and requests 2 and 3).
        std::function<void()> calibrate;
        std::function<void()> resetCalibration;
        // Opens an address in the desktop's default handler.
        std::function<void(const std::string&)> openAddress;
        std::function<void(const std::string&)> trace;
        std::function<void(const std::string&)> logError;
    };

    MainPresenter(Links links, std::string title);
    ~MainPresenter() override;
    MainPresenter(const MainPresenter&) = delete;
    MainPresenter& operator=(const MainPresenter&) = delete;

    void Attach(PanelCore& core);
    // Fills the Send Log hook (run on the "SetParam" reply of Send Log); the
    // button is enabled only where it is filled.
    void SetSendLog(std::function<void()> run) { sendLog_ = std::move(run); }
    // The calibration whose steps the core asks for.
    void AttachCalibration(CalibrationController& calibration) { calibration_ = &calibration; }
    // The composite members whose grid places the window shows.
    void AttachComposites(CompositeDeviceRegistry& registry) { registry_ = &registry; }
    // The frames coming and going, told when the session is unlocked.
    void AttachFrames(FrameConnector& frames) { frames_ = &frames; }

    // A button, check box or menu command of the window or the tray.
    void OnCommand(int id);
    // The scan-rate slider moved.
    void OnScanRateMoved();
    // Another frame chosen in the device box while composite members are open.
    void OnDeviceSelected();
    // A left click on the tray icon.
    void OnTrayClick() { OpenPanel(); }
    // The window came on the screen: the autostart box shows whether the
    // entry exists now (it may have been made or removed meanwhile).
    void OnWindowOpened();
    // `readyForSleep` (Suspending only) is called once the frame has closed,
    // or at the latest after kSleepHoldMs.
    void OnSessionEvent(SessionEvent event, std::function<void()> readyForSleep = nullptr);
    // The displays changed (a turn, a new monitor).
    void OnDisplayChanged();

    // Request 0, the tray's "&Open" and a click on the icon.
    void OpenPanel();
    void RefreshStatusLine();

    const std::array<int, 4>& PointOrder() const { return pointOrder_; }
    bool NuboConnected() const { return nuboConnected_; }
    AboutContent About() const;

    // PresenterHooks.
    void StartPreparingProgress() override;
    void StartRescaleProgress(const std::u16string& serial) override;
    void EndRescaleProgress() override;
    void StartRescaleHint() override;
    void StopRescaleHint() override;
    void ReportDeviceStatus(const EventValue& status) override;
    void ClearDeviceStatus() override;
    void OnServiceStateChanged() override { RefreshStatusLine(); }
    void ApplyOrientationFollow(std::int32_t follow) override;
    bool ShowHintBox(const std::string& caption, const std::string& text) override;
    bool AskYesNo(const std::string& caption, const std::string& text) override;
    void ShowWaitCursor(std::uint32_t ms) override;
    void SetWaitCursor(bool on) override;
    void OpenSendLogDialog() override {
        if (sendLog_) sendLog_();
    }
    std::optional<std::int32_t> AskDeviceHeight(const std::u16string& serial, std::int32_t height) override {
        return links_.dialogs.RunHeightSetting(serial, height);
    }
    void OnReopenedAfterCalibration(const std::u16string& serial) override;
    std::int32_t LastCalibrationAction() const override;
    void OnCompositeOpened(const std::u16string& serial, std::int32_t value) override;
    void OnCompositeClosed(const std::u16string& serial, std::int32_t value) override;
    bool SessionLocked() const override { return sessionLocked_; }
    void OnRequest(std::int32_t request) override;
    void OnBusMessage(const BusMessage& message) override;

private:
    void ApplyWithButton(int button);
    void RunCalibrationStep(const std::function<void()>& step);
    void ConfirmNativeTouch();
    void ToggleNubo();
    void ShowLoadingFrom(int position);
    void EndPreparing();
    void OnRescaleHint();
    bool AnyFrameOpen();
    void HoldSleepUntilClosed(std::function<void()> readyForSleep);
    void ReleaseSleep();
    // The member's entry in the device box, its firmware and its place in the grid.
    void ShowMember(const std::u16string& serial);

    Links links_;
    std::string title_;
    PanelCore* core_ = nullptr;
    std::function<void()> sendLog_;
    CalibrationController* calibration_ = nullptr;
    CompositeDeviceRegistry* registry_ = nullptr;
    FrameConnector* frames_ = nullptr;
    // Rows and columns of the open composite; 0 x 0 while none is open.
    std::pair<std::int32_t, std::int32_t> grid_{0, 0};
    StatusBoard status_;
    DeviceStatusAlerts alerts_;
    std::string shownStatus_;
    bool shownError_ = false;
    bool statusShownOnce_ = false;
    std::array<int, 4> pointOrder_{0, 1, 2, 3};
    bool sessionLocked_ = false;
    bool nuboConnected_ = false;
    // What the autostart box showed when the window opened, or was last written.
    bool autostartShown_ = false;
    std::function<void()> readyForSleep_;
};

// A formatted box through the notifier; the text is cut at 1023 bytes.
void ShowFormattedMessageBox(platform::Notifier& notifier, platform::NoticeKind kind, const std::string& caption,
                             const char* format, ...) __attribute__((format(printf, 4, 5)));

}  // namespace KX_MT_Service
