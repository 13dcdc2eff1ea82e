#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "commonlib/control/ServiceSettings.h"
#include "commonlib/device/DeviceIdentity.h"
#include "commonlib/loop/EventLoop.h"
#include "panel/bus/MessageDispatcher.h"
#include "panel/core/MainView.h"
#include "panel/core/PanelTimers.h"
#include "panel/core/PresenterHooks.h"
#include "panel/device/ToolHandOver.h"
#include "panel/service/ServiceLink.h"
#include "platform/clock/Clock.h"
#include "platform/hid/HidSystem.h"
#include "platform/notifier/Notifier.h"
#include "platform/process/ProcessControl.h"

namespace KX_MT_Service {

class AutostartEntry;

// Which button confirmed the options; the "SetParam" reply acts on it.
enum class OptionsButton : std::int32_t { Apply = 0, Ok = 1, Default = 2, SendLog = 3 };

// Said when the options are confirmed before the service has sent its settings.
inline constexpr char kOptionsNotAppliedText[] =
    "The options were not applied: the service has not sent its settings (it is not running, or has not "
    "answered yet).\n\nPlease apply them again once it runs.";

// The headless part of the main window: it owns the service through a
// ServiceLink (start, watchdog, stop), sends the control commands, handles
// their replies and keeps the settings, and opens a single frame. Everything
// runs on the event loop; replies reach it through HandleReply.
class PanelCore final : public IMessageListener {
public:
    static constexpr std::uint32_t kWatchdogMs = 10000;
    static constexpr std::uint32_t kQuitWaitMs = 5000;
    static constexpr std::uint32_t kOpenRetryMs = 2000;
    static constexpr std::uint32_t kDeviceInfoMs = 1000;
    // The device revision before a frame's own is read.
    static constexpr DeviceInfo kNoDeviceRead{0, 0, 0x0100, 0};

    struct Links {
        EventLoop& loop;
        platform::Clock& clock;
        MainView& view;
        PresenterHooks& hooks;
        ServiceLink& service;
        platform::HidSystem& hid;
        platform::ProcessControl& processes;
        platform::Notifier& notifier;
        AutostartEntry& autostart;
        MessageDispatcher& bus;
        // One line of the panel trace (its text ends with its own line end).
        std::function<void(const std::string&)> trace;
        // One "[ERROR]:" line.
        std::function<void(const std::string&)> logError;
    };

    // `servicePath` is the service program chosen from the command line.
    PanelCore(Links links, std::string servicePath, std::string title);
    ~PanelCore() override;
    PanelCore(const PanelCore&) = delete;
    PanelCore& operator=(const PanelCore&) = delete;

    // The start of the main window: the service and the watchdog.
    void Start();
    // The panel's exit: no more replies are handled, the service is stopped, the loop ends.
    void Exit();
    bool HasExited() const { return replyHandlingOff_; }

    // Starts the service unless it runs and asks it for "GetVersion" and
    // "GetParam"; a failed start says why in a box.
    void StartPlatform();
    void StopPlatform();
    void StartWatchdog();
    void StopWatchdog();
    // Ends stale copies of the service program: only this user's, running
    // the program file at `path` however its folder is spelt, that use the
    // same runtime dir as this panel.
    void KillStaleProcesses(const std::string& path);

    // One reply from the service of launch `launch` (on the loop); dropped
    // when a later launch has been made since.
    void HandleReply(ServiceLink::LaunchId launch, std::span<const std::uint8_t> message);
    // The service of launch `launch` has connected, or replied (on the loop).
    void OnServiceAnswered(ServiceLink::LaunchId launch);

    // The senders of the commands that depend on the core's state.
    void Send(std::span<const std::uint8_t> message);
    void SendCloseUsb(const std::u16string& serial, std::int32_t reason);

    // The options of the main window.
    void SettingsToDialog();
    void ApplyOptions(OptionsButton button);
    void ResetDefaultSettings();
    // Send Log (1102): the service stops logging; its "SetParam" reply opens the Send Log dialog.
    void StartSendLog();
    // After the Send Log dialog: the service logs again.
    void ResumeLogging();
    static std::int32_t SliderToRate(int position);
    static int RateToSlider(std::int32_t rate);

    // Frames.
    // While set, no frame is opened (MSG_STOP_PLATFORM_FROM_CONNECT_DEVICE).
    void SetStopFromConnecting(bool stop) { stopFromConnecting_ = stop; }
    bool StopFromConnecting() const { return stopFromConnecting_; }
    // Whether a tool holds the frame of a serial; an open attempt skips it.
    void OpenAttempt(std::int32_t reason);
    void OpenOneFrame(const std::u16string& path, std::int32_t reason);
    void CloseTouchDevices(std::int32_t reason);
    // Opens the present frame whose serial is this one (ignoring case), while
    // no other frame is open.
    void OpenBySerial(const std::u16string& serial, std::int32_t reason);
    bool ReadDeviceInformation();
    // The window without a frame; a reason of 2 (calibration) keeps its commands enabled.
    void ShowDisconnectedState(std::int32_t reason);
    void ForgetAwaitingRescale(const std::u16string& serial) { awaitingRescale_.erase(serial); }

    // A request of a later start of the panel: 1 quits, the others go to the hooks.
    void OnInstanceRequest(std::int32_t request);
    // Calibrate (2) or reset calibration (3) once the first frame has opened.
    void SetStartRequest(std::int32_t request) { startRequest_ = request; }

    void onMessage(const BusMessage& message) override;

    // State the windows read.
    const ServiceSettings& Settings() const { return settings_; }
    bool HaveSettings() const { return haveSettings_; }
    bool DeviceOpen() const { return deviceOpen_; }
    const std::u16string& CurrentSerial() const { return currentSerial_; }
    const std::u16string& CurrentPath() const { return currentPath_; }
    bool ServiceStopped() const { return serviceStopped_; }
    // Whether the service launched last has connected or replied; false until then.
    bool ServiceAnswered() const { return serviceAnswered_; }
    // Set when the watchdog found the service ended, until a relaunched one answers.
    bool ServiceEnded() const { return serviceEnded_; }
    // How it ended; nothing when that could not be read.
    const std::optional<platform::ChildStatus>& ServiceEnd() const { return serviceEnd_; }
    const DeviceInfo& Device() const { return deviceInfo_; }
    const std::set<std::u16string>& AwaitingRescale() const { return awaitingRescale_; }
    std::int32_t MessageId(const std::string& name) const;
    ToolHandOver& HandOver() { return handOver_; }
    platform::HidSystem& Hid() { return links_.hid; }

private:
    using Handler = void (PanelCore::*)(std::span<const std::uint8_t>);

    void OnOpenUsb(std::span<const std::uint8_t> payload);
    void OnCloseUsb(std::span<const std::uint8_t> payload);
    void OnHardwareProperty(std::span<const std::uint8_t> payload);
    void OnTransform(std::span<const std::uint8_t> payload);
    void OnSetParam(std::span<const std::uint8_t> payload);
    void OnOpenComposite(std::span<const std::uint8_t> payload);
    void OnCloseComposite(std::span<const std::uint8_t> payload);
    void OnStatusReport(std::span<const std::uint8_t> payload);
    void OnRescale(std::span<const std::uint8_t> payload);
    void OnQueryDevScaled(std::span<const std::uint8_t> payload);
    void OnQueryDevHeight(std::span<const std::uint8_t> payload);
    std::string OnVersionOrParam(const std::string& name, std::span<const std::uint8_t> payload);

    void OnWatchdog();
    // Timer 44: the open again with the stored reason until a frame is open.
    void StartOpenRetry();
    void SendSettings();
    // Confirming options before the service's settings came sends nothing, and says so.
    void SayOptionsNotApplied();
    // "&Send Log" shows while the service's touch-data logging is on.
    void ShowSendLogAsTheOptionSays();
    void Malformed(const std::string& name);
    void ReportStatus(std::int32_t category, std::int32_t state, const std::u16string& serial);

    Links links_;
    std::string servicePath_;
    std::string title_;
    std::map<std::string, Handler> handlers_;
    std::map<std::string, std::int32_t> messageIds_;

    ServiceSettings settings_;
    bool haveSettings_ = false;
    bool serviceStopped_ = true;
    bool serviceAnswered_ = false;
    bool serviceEnded_ = false;
    std::optional<platform::ChildStatus> serviceEnd_;
    bool replyHandlingOff_ = false;
    // The launch the core made last; what other launches' services said is dropped.
    ServiceLink::LaunchId launch_ = 0;
    OptionsButton button_ = OptionsButton::Apply;

    bool deviceOpen_ = false;
    std::int32_t openAttempts_ = 0;
    std::int32_t openReason_ = 0;
    std::u16string currentPath_;
    std::u16string currentSerial_;
    DeviceInfo deviceInfo_ = kNoDeviceRead;
    bool stopFromConnecting_ = false;
    ToolHandOver handOver_;
    std::set<std::u16string> awaitingRescale_;
    std::map<std::u16string, std::int32_t> heights_;
    std::int32_t startRequest_ = 0;
    // Expires with the core; tasks it posted check it before they run.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace KX_MT_Service
