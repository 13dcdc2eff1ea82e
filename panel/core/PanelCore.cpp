/*
 * Runs the touch service for the panel and mirrors its state in the main window. Start launches
 * the service after killing stale copies and arms a watchdog that relaunches it when it ends; Exit
 * stops reply handling, closes the frames and quits it. Replies of the current launch go by name
 * to one handler each, which decodes them and updates the view, the hooks and shared state such as
 * deviceOpen_, currentSerial_ and settings_. Frames open directly with OpenUSB or through the
 * composite members, with a retry timer after failures. Options apply only after a GetParam reply
 * has filled settings_.
 */
#include "panel/core/PanelCore.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "commonlib/text/StringHelpers.h"
#include "panel/commands/ControlCommands.h"
#include "panel/commands/ControlReplies.h"
#include "panel/core/CompositeMembers.h"
#include "panel/core/MainControls.h"
#include "panel/startup/AutostartEntry.h"
#include "platform/files/RuntimeDir.h"
#include "platform/hid/DevicePath.h"

namespace KX_MT_Service {
namespace {

// Registered as ids in the constructor and released in the destructor from this same list, so each
// id taken is given back.
constexpr const char* kBusNames[] = {kMsgRequestOpenDevice, kMsgReplyOfRequestOpenDevice,
                                     kMsgDeviceOpened,      kMsgDeviceClosed,
                                     kMsgCalibrationDone,   kMsgStopPlatformFromConnectDevice};
// Failed device-info reads stay silent for the first ten attempts; the eleventh and every later
// failure report a failed status.
constexpr std::int32_t kDeviceInfoTriesBeforeError = 11;

// Output longer than 1023 characters is cut off by snprintf. The values pass through C varargs, so
// text has to be given as a const char*.
std::string Format(const char* format, auto... values) {
    char text[1024];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// The box of a failed start of the service at `path`: the missing file only
// when it is missing, else what failed.
std::string LaunchFailureText(const std::string& path, const LaunchFailure& failure) {
    // A missing program gets the reinstall text; any other failure shows the reason the link gave.
    if (failure.programMissing) {
        return Format("  Cannot launch application \"%s\"!\n\nPlease check whether the file is missing, and "
                      "re-install the Gestara to retrieve the necessary files.\n",
                      path.c_str());
    }
    return Format("  Cannot launch application \"%s\"!\n\n%s\n", path.c_str(), failure.reason.c_str());
}

}  // namespace

// The hand-over helper works through these callbacks. The current serial is offered only while a
// plain frame is open. Closing a member also stops the open retry timer. The last callback reports
// the log-data, auto-scale and frame-rate fields of settings_ as they are at the moment of the
// call.
PanelCore::PanelCore(Links links, std::string servicePath, std::string title)
    : links_(std::move(links)),
      servicePath_(std::move(servicePath)),
      title_(std::move(title)),
      handOver_({links_.bus, *this, [this] { return deviceOpen_ ? currentSerial_ : std::u16string(); },
                 [this] { return links_.hooks.Composites().HasOpenMembers(); },
                 [this](const std::u16string& serial) { return links_.hooks.Composites().IsCompositeMember(serial); },
                 [this](const std::u16string& serial, std::int32_t reason) { SendCloseUsb(serial, reason); },
                 [this](const std::u16string& serial, std::int32_t reason) {
                     links_.hooks.Composites().SendCloseComposite(serial, reason);
                     // The retry timer stops together with a member close; a plain frame's close
                     // stops it inside SendCloseUsb.
                     links_.loop.KillTimer(PanelTimer::kOpenRetry);
                 },
                 [this](const std::u16string& serial, std::int32_t reason) { OpenBySerial(serial, reason); },
                 [this] { return std::array<std::int32_t, 3>{settings_.data, settings_.enable_auto_scale, settings_.fps}; }}) {
    // Reply names without an entry here, GetVersion and GetParam among them, fall through to
    // OnVersionOrParam; both transform replies share one handler.
    handlers_ = {
        {"OpenUSB", &PanelCore::OnOpenUsb},
        {"CloseUSB", &PanelCore::OnCloseUsb},
        {"GetHardwareProperty", &PanelCore::OnHardwareProperty},
        {"SetTrans", &PanelCore::OnTransform},
        {"SetMultiDisplayScreenTrans", &PanelCore::OnTransform},
        {"SetParam", &PanelCore::OnSetParam},
        {"OpenComposite", &PanelCore::OnOpenComposite},
        {"CloseComposite", &PanelCore::OnCloseComposite},
        {"Rescale", &PanelCore::OnRescale},
        {"QueryDevScaled", &PanelCore::OnQueryDevScaled},
        {"QueryDevHeight", &PanelCore::OnQueryDevHeight},
    };
    for (const char* name : kBusNames) messageIds_[name] = links_.bus.GetMessageId(name);
    links_.bus.AddListener(this);
    // The send-log button starts disabled, and its visibility follows settings_.data, which holds
    // the default record until GetParam arrives.
    links_.view.SetEnabled(MainControl::kSendLog, false);
    ShowSendLogAsTheOptionSays();
}

// The listener is removed before the ids are released and the timers killed; bus tasks that are
// already posted check lifetime_ before they touch the core.
PanelCore::~PanelCore() {
    links_.bus.RemoveListener(this);
    for (const char* name : kBusNames) links_.bus.ReleaseMessageId(name);
    for (const TimerId id : {PanelTimer::kDeviceInfo, PanelTimer::kWatchdog, PanelTimer::kOpenRetry}) {
        links_.loop.KillTimer(id);
    }
}

// Gives -1 for a name outside kBusNames, since only those names are registered.
std::int32_t PanelCore::MessageId(const std::string& name) const {
    const auto it = messageIds_.find(name);
    return it == messageIds_.end() ? -1 : it->second;
}

void PanelCore::Start() {
    StartPlatform();
    // A box of the start may have run the exit in its own loop.
    if (HasExited()) return;
    // The watchdog is armed after the first launch attempt whether that attempt succeeded or not,
    // unless the exit has already run.
    StartWatchdog();
}

void PanelCore::Exit() {
    // Set first, so that HandleReply ignores every reply from here on, including any the closing
    // and quitting below bring.
    replyHandlingOff_ = true;
    StopWatchdog();
    StopPlatform();
    links_.loop.Quit();
}

void PanelCore::Send(std::span<const std::uint8_t> message) {
    links_.service.Send(message);
}

void PanelCore::StartPlatform() {
    links_.trace("-------- Platform run\n");
    // Does nothing unless serviceStopped_ is set, as StopPlatform leaves it, so a second call
    // cannot launch a second service.
    if (!serviceStopped_) return;
    // The failure starts as the path check's own, so a relative or empty path is reported without
    // a launch being tried.
    LaunchFailure failure{false, "not an absolute path: " + servicePath_};
    if (!servicePath_.empty() && servicePath_[0] == '/') {
        KillStaleProcesses(servicePath_);
        // A non-zero result means the launch succeeded; launch_ then marks which launch later
        // replies must belong to.
        if (links_.service.Launch(servicePath_) != 0) {
            launch_ = links_.service.LaunchNumber();
            links_.view.ClearList(MainControl::kReplyList);
            serviceStopped_ = false;
            serviceAnswered_ = false;
            links_.hooks.OnServiceStateChanged();
            // A frame open is tried at once, with the plain reason.
            OpenAttempt(kReasonPlain);
            // Every launch is asked, a watchdog's relaunch too: its service
            // may be the first to answer. Commands wait until it connects.
            Send(EncodeGetVersion());
            Send(EncodeGetParam());
            return;
        }
        // The link's own failure replaces the path check's, including whether the program file is
        // missing.
        failure = links_.service.LastLaunchFailure();
    } else {
        // The link says its own launch failures; this one is the core's.
        links_.logError(failure.reason + "\n");
    }
    // The window says so before the box waits for the user.
    links_.hooks.OnServiceStateChanged();
    links_.notifier.Notify(platform::NoticeKind::Error, title_, LaunchFailureText(servicePath_, failure));
}

void PanelCore::StopPlatform() {
    // Frames are closed while the service still runs. The service is then asked to quit and given
    // kQuitWaitMs before it is terminated, with the wait cursor shown during the wait.
    CloseTouchDevices(kReasonPlain);
    Send(EncodeQuit());
    links_.hooks.SetWaitCursor(true);
    links_.service.WaitForExit(kQuitWaitMs);
    links_.hooks.SetWaitCursor(false);
    serviceStopped_ = true;
    links_.service.Terminate();
    // The frames went with the service that held them.
    deviceOpen_ = false;
    links_.hooks.Composites().ForgetOpenMembers();
    links_.trace("Platform ready quit.\n");
    links_.hooks.OnServiceStateChanged();
}

void PanelCore::StartWatchdog() {
    links_.loop.SetTimer(PanelTimer::kWatchdog, kWatchdogMs, [this] { OnWatchdog(); });
}

void PanelCore::StopWatchdog() {
    links_.loop.KillTimer(PanelTimer::kWatchdog);
}

void PanelCore::OnWatchdog() {
    // Returns while no process exists or while it still runs. An unreadable status also counts as
    // ended and is kept as an empty serviceEnd_.
    if (!links_.service.HasProcess()) return;
    const auto status = links_.service.ProcessStatus();
    if (status && status->kind == platform::ChildStatus::Kind::Running) return;
    // Kept through the relaunches until one answers, so that a service that
    // ends at once is said ended between them, with how it ended.
    serviceEnded_ = true;
    serviceEnd_ = status;
    links_.logError("GestaraHelper.exe quit, restart it here.\n");
    // A full stop and start: the frames are forgotten, and the new launch opens a frame and asks
    // for the version and settings again.
    StopPlatform();
    StartPlatform();
}

// Kills every process running the service path whose environment resolves to the same runtime
// directory for this user. It skips this process and any process whose environment cannot be read,
// so a copy started with a different runtime directory keeps running.
void PanelCore::KillStaleProcesses(const std::string& path) {
    platform::ProcessControl& processes = links_.processes;
    const unsigned uid = getuid();
    const std::string runtimeDir = platform::ChooseRuntimeDir([](const char* key) { return std::getenv(key); }, uid);
    for (const int pid : platform::ProcessesRunning(processes, path)) {
        if (pid == getpid()) continue;
        const auto environment = processes.Environment(pid);
        if (!environment) continue;
        const auto lookup = [&](const char* key) -> const char* {
            const auto it = environment->find(key);
            return it == environment->end() ? nullptr : it->second.c_str();
        };
        // The other process's variables are looked up in its own environment, so its directory is
        // chosen the way it would choose it.
        if (platform::ChooseRuntimeDir(lookup, uid) != runtimeDir) continue;
        processes.Kill(pid);
    }
}

void PanelCore::OnServiceAnswered(ServiceLink::LaunchId launch) {
    // A stopped service's last word, still on its way, is not an answer.
    if (launch != launch_ || serviceStopped_ || serviceAnswered_) return;
    serviceAnswered_ = true;
    serviceEnded_ = false;
    serviceEnd_.reset();
    links_.hooks.OnServiceStateChanged();
}

void PanelCore::HandleReply(ServiceLink::LaunchId launch, std::span<const std::uint8_t> message) {
    // A reply of an ended launch that was still on its way when the next
    // launch was made belongs to no service that runs.
    if (replyHandlingOff_ || launch != launch_) return;
    // Any reply of the current launch, even one that fails to split, marks the launch as answered.
    OnServiceAnswered(launch);
    const auto parts = SplitReply(message);
    if (!parts) {
        links_.logError("reply without a name dropped\n");
        return;
    }
    // A reply with an empty name is dropped without a log line or a list line.
    if (parts->name.empty()) return;
    std::string line = parts->name;
    if (const auto it = handlers_.find(parts->name); it != handlers_.end()) {
        (this->*(it->second))(parts->payload);
    } else {
        // The version and settings handler returns the text for the list, such as the decoded
        // settings.
        line = OnVersionOrParam(parts->name, parts->payload);
    }
    // A hidden list collects nothing, so replies that arrive while it is hidden never appear in
    // it.
    if (links_.view.IsVisible(MainControl::kReplyList)) links_.view.AppendListLine(MainControl::kReplyList, line);
}

std::string PanelCore::OnVersionOrParam(const std::string& name, std::span<const std::uint8_t> payload) {
    // Compared as a prefix, so any name starting with "GetVersion" is decoded as a version. The
    // two build parts are printed with no separator: major 4, minor 1308 and build 1 and 9172 show
    // "Version 4.1308 (build 19172)".
    if (name.compare(0, 10, "GetVersion") == 0) {
        const auto version = DecodeVersion(payload);
        if (!version) {
            Malformed(name);
            return name;
        }
        links_.view.SetText(MainControl::kVersionText, Format("%s %d.%d (build %d%d)", "Version", version->major,
                                                              version->minor, version->buildHigh, version->buildLow));
        links_.trace(Format("-------- version: %d.%d (build %d%d)\n", version->major, version->minor,
                            version->buildHigh, version->buildLow));
        return name;
    }
    if (name.compare(0, 8, "GetParam") == 0) {
        const auto settings = DecodeParam(payload);
        // A bad record is not logged as malformed; the list shows "Error Param!" instead of the
        // name, and settings_ keeps its old value.
        if (!settings) return "Error Param!";
        // The record replaces settings_ whole and from then on allows the options to be applied.
        settings_ = *settings;
        haveSettings_ = true;
        SettingsToDialog();
        const ServiceSettings& s = settings_;
        return Format("GetParam: %d,%d,%d,%d,%d,%d,%d,%d,%d,%d", s.log, s.data, s.tuio_support, s.flash_tuio_support,
                      s.bound_with_display, s.enable_self_checking, s.dbclick_optimize_enable,
                      s.writing_optimize_enable, s.enable_auto_scale, s.enable_mouse_key_simulation);
    }
    return name;
}

void PanelCore::Malformed(const std::string& name) {
    links_.logError("malformed \"" + name + "\" reply dropped\n");
}

void PanelCore::ReportStatus(std::int32_t category, std::int32_t state, const std::u16string& serial) {
    EventValue status;
    // The serial travels as wide text in the status value.
    status.value = EventItem::WideText(serial);
    status.category = category;
    status.code = state;
    links_.hooks.ReportDeviceStatus(status);
}

void PanelCore::OnOpenUsb(std::span<const std::uint8_t> payload) {
    const auto reply = DecodeOpenUsbReply(payload);
    if (!reply) return Malformed("OpenUSB");
    // A failed open starts the retry timer; the status is still reported below.
    if (reply->status != 0) {
        links_.logError("open usb fail\n");
        StartOpenRetry();
    } else {
        deviceOpen_ = true;
        links_.view.SetTitle(title_ + " (Device Connected)");
        links_.view.SetEnabled(MainControl::kCalibrate, true);
        links_.view.SetEnabled(MainControl::kResetCalibration, true);
        // The slider is enabled only when the service reports scanRateSupport as exactly 1.
        links_.view.SetEnabled(MainControl::kScanRateSlider, reply->scanRateSupport == 1);
        Send(EncodeGetHardwareProperty());
        if (reply->reason == kReasonCalibration) links_.hooks.OnReopenedAfterCalibration(reply->serial);
        links_.hooks.StartPreparingProgress();
    }
    ReportStatus(kStatusOpenDevice, reply->status != 0 ? kStatusFailed : kStatusDone, reply->serial);
    // A request held in startRequest_ is delivered once, on the first successful open, and is then
    // cleared.
    if (reply->status == 0 && startRequest_ != 0) {
        const std::int32_t request = startRequest_;
        startRequest_ = 0;
        links_.hooks.OnRequest(request);
    }
}

void PanelCore::OnCloseUsb(std::span<const std::uint8_t> payload) {
    const auto reply = DecodeSerialStatusValue(payload);
    if (!reply) return Malformed("CloseUSB");
    // A failed close leaves the frame counted as open.
    if (reply->status != 0) {
        links_.logError("close usb fail\n");
        return;
    }
    deviceOpen_ = false;
    currentSerial_.clear();
    awaitingRescale_.erase(reply->serial);
    ShowDisconnectedState(reply->value);
    // The hand-over decides whether the frame should be opened again; when it does, a fresh
    // attempt lists the frames anew.
    if (handOver_.OnServiceClosed(reply->serial, reply->value)) OpenAttempt(kReasonReopen);
}

void PanelCore::ShowDisconnectedState(std::int32_t reason) {
    MainView& view = links_.view;
    view.SetTitle(title_ + " (Device Disconnected)");
    view.SetText(MainControl::kFirmwareVersion, "Unknown");
    view.SetText(MainControl::kTouchPoints, "Unknown");
    view.SetText(MainControl::kCompositePosition, "Unknown");
    view.ClearCombo(MainControl::kDeviceCombo);
    view.SetVisible(MainControl::kCompositePosition, false);
    view.SetVisible(MainControl::kCompositeLabel, false);
    view.SetVisible(MainControl::kHeightSetting, false);
    links_.hooks.StopRescaleHint();
    awaitingRescale_.clear();
    links_.hooks.ClearDeviceStatus();
    // A close for calibration leaves the calibration buttons and the slider as they are. Any other
    // close disables both buttons, re-enables the slider and resets its caption.
    if (reason != kReasonCalibration) {
        view.SetEnabled(MainControl::kCalibrate, false);
        view.SetEnabled(MainControl::kResetCalibration, false);
        view.SetEnabled(MainControl::kScanRateSlider, true);
        view.SetText(MainControl::kScanRateCaption, "Flexible  Scan Rate");
    }
}

void PanelCore::OnHardwareProperty(std::span<const std::uint8_t> payload) {
    const auto reply = DecodeHardwareProperty(payload);
    if (!reply) return Malformed("GetHardwareProperty");
    // Only a size of 32 is accepted; a decodable reply with any other size is logged as a failure.
    if (reply->size != 32) {
        links_.logError("get hardware property failed\n");
        return;
    }
    const std::u16string serial = StringToWideString(reply->serial);
    // A member's reply stops here, before the info read and the view changes.
    if (links_.hooks.Composites().IsCompositeMember(serial)) return;
    // The attempt count starts over for this device, so the error threshold counts only its own
    // reads.
    openAttempts_ = 0;
    if (ReadDeviceInformation()) {
        links_.loop.KillTimer(PanelTimer::kDeviceInfo);
    } else {
        // While the read fails, the timer tries again every kDeviceInfoMs; the first success stops
        // it and clears the count.
        links_.loop.SetTimer(PanelTimer::kDeviceInfo, kDeviceInfoMs, [this] {
            if (!ReadDeviceInformation()) return;
            links_.loop.KillTimer(PanelTimer::kDeviceInfo);
            openAttempts_ = 0;
        });
    }
    currentSerial_ = serial;
    // With Night Club mode checked, the service is asked whether this frame needs rescaling.
    if (links_.view.IsChecked(MainControl::kNightClubMode)) Send(EncodeQueryDevScaled(serial));
    // The combo shows the 8-bit serial and adds it when it is new.
    links_.view.SelectComboEntry(MainControl::kDeviceCombo, reply->serial);
    links_.view.SetVisible(MainControl::kCompositeLabel, false);
    links_.view.SetVisible(MainControl::kCompositePosition, false);
}

bool PanelCore::ReadDeviceInformation() {
    // Counted before the read, so the first failure is attempt 1.
    ++openAttempts_;
    DeviceInfo info;
    // Reads from currentPath_, the path the last OpenUSB was sent for.
    if (ReadDeviceInfo(links_.hid, currentPath_, info, links_.logError)) {
        deviceInfo_ = info;
        links_.view.SetText(MainControl::kFirmwareVersion, FirmwareText(info));
        links_.view.SetText(MainControl::kTouchPoints, TouchPointsText(info));
        ReportStatus(kStatusDeviceProperty, kStatusDone, currentSerial_);
        return true;
    }
    if (openAttempts_ >= kDeviceInfoTriesBeforeError) {
        ReportStatus(kStatusDeviceProperty, kStatusFailed, currentSerial_);
    }
    return false;
}

void PanelCore::OnTransform(std::span<const std::uint8_t> payload) {
    const auto status = DecodeStatus(payload);
    // Both transform replies are logged as "SetTrans" when malformed.
    if (!status) return Malformed("SetTrans");
    if (*status != 0) {
        links_.notifier.Notify(platform::NoticeKind::Error, title_, "Set calibration value fail!");
        return;
    }
    const std::int32_t action = links_.hooks.LastCalibrationAction();
    // Action 1 disables Reset Calibration; action 0 enables it and Reset Defaults; any other value
    // changes nothing.
    if (action == 1) {
        links_.view.SetEnabled(MainControl::kResetCalibration, false);
    } else if (action == 0) {
        links_.view.SetEnabled(MainControl::kResetCalibration, true);
        links_.view.SetEnabled(MainControl::kResetDefaults, true);
    }
}

void PanelCore::OnSetParam(std::span<const std::uint8_t> payload) {
    const auto status = DecodeStatus(payload);
    if (!status) return Malformed("SetParam");
    MainView& view = links_.view;
    if (*status != 0) {
        links_.notifier.Notify(platform::NoticeKind::Error, title_, "Set server parameter fail!");
        links_.trace("**** Options update Failed\n");
        return;
    }
    const auto applied = [&] {
        view.SetEnabled(MainControl::kApply, false);
        view.SetEnabled(MainControl::kResetDefaults, true);
        ShowSendLogAsTheOptionSays();
    };
    // button_ is whatever the last options call set, so the reply finishes the button that sent
    // the record. OK closes the window before the shared steps; Default reloads the boxes from
    // settings_ and disables Reset Defaults; Send Log opens its dialog.
    switch (button_) {
        case OptionsButton::Apply:
            links_.trace("Options updated by button:Apply\n");
            applied();
            break;
        case OptionsButton::Ok:
            links_.trace("Options updated by button:OK\n");
            view.Close();
            applied();
            break;
        case OptionsButton::Default:
            links_.trace("Options updated by button:Default\n");
            SettingsToDialog();
            view.SetEnabled(MainControl::kResetDefaults, false);
            break;
        case OptionsButton::SendLog:
            links_.trace("Options updated by button:Send Log\n");
            links_.hooks.OpenSendLogDialog();
            view.SetEnabled(MainControl::kResetDefaults, true);
            view.SetEnabled(MainControl::kApply, false);
            break;
    }
}

void PanelCore::OnOpenComposite(std::span<const std::uint8_t> payload) {
    const auto reply = DecodeSerialStatusValue(payload);
    if (!reply) return Malformed("OpenComposite");
    // A failed member open starts the same retry timer as a failed plain open.
    if (reply->status != 0) {
        links_.logError("open composite fail\n");
        StartOpenRetry();
        return;
    }
    links_.hooks.Composites().OnMemberOpened(reply->serial);
    links_.hooks.OnCompositeOpened(reply->serial, reply->value);
}

void PanelCore::OnCloseComposite(std::span<const std::uint8_t> payload) {
    const auto reply = DecodeSerialStatusValue(payload);
    if (!reply) return Malformed("CloseComposite");
    if (reply->status != 0) {
        links_.logError("close composite fail\n");
        return;
    }
    // The member is marked closed before the hooks hear of it and before the hand-over may ask for
    // a reopen.
    links_.hooks.Composites().OnMemberClosed(reply->serial);
    links_.hooks.OnCompositeClosed(reply->serial, reply->value);
    if (handOver_.OnServiceClosed(reply->serial, reply->value)) OpenAttempt(kReasonReopen);
}

void PanelCore::OnRescale(std::span<const std::uint8_t> payload) {
    const auto reply = DecodeSerialStatus(payload);
    if (!reply) return Malformed("Rescale");
    // The Night Club box is enabled and the progress ended whether the rescale succeeded or not.
    links_.view.SetEnabled(MainControl::kNightClubMode, true);
    links_.hooks.EndRescaleProgress();
    const std::string serial = WideStringToString(reply->serial);
    links_.trace(Format("[%s] rescale: %s\n", serial.c_str(), reply->status == 0 ? "OK" : "FAILED"));
    if (reply->status != 0) {
        links_.notifier.Notify(platform::NoticeKind::Error, "Error",
                               Format("Reset touchscreen data of [%s] failed.\n", serial.c_str()));
        return;
    }
    awaitingRescale_.erase(reply->serial);
    // On success the frame leaves the awaiting set, and while Night Club is still checked the
    // service is told the frame is scaled.
    if (links_.view.IsChecked(MainControl::kNightClubMode)) Send(EncodeUpdateScaledDev(reply->serial));
}

void PanelCore::OnQueryDevScaled(std::span<const std::uint8_t> payload) {
    const auto reply = DecodeSerialStatus(payload);
    if (!reply) return Malformed("QueryDevScaled");
    // A zero status needs nothing; any other status marks the frame as awaiting a rescale and
    // shows the hint.
    if (reply->status == 0) return;
    awaitingRescale_.insert(reply->serial);
    links_.hooks.StartRescaleHint();
}

void PanelCore::OnQueryDevHeight(std::span<const std::uint8_t> payload) {
    const auto reply = DecodeSerialStatusValue(payload);
    if (!reply) return Malformed("QueryDevHeight");
    if (reply->status != 0) {
        // A non-zero status asks the user, and without an answer nothing is sent or stored. A zero
        // status records the height the service reported. The height control is shown in every
        // case.
        if (const auto height = links_.hooks.AskDeviceHeight(reply->serial, reply->value)) {
            Send(EncodeSetDevHeight(reply->serial, *height));
            heights_[reply->serial] = *height;
        }
    } else {
        heights_[reply->serial] = reply->value;
    }
    links_.view.SetVisible(MainControl::kHeightSetting, true);
}

std::int32_t PanelCore::SliderToRate(int position) {
    // Position 0 gives -1; a position p of 1 or more gives (p - 1) * 30 + 60, so 1 gives 60, 2
    // gives 90 and 3 gives 120.
    return position > 0 ? (position - 1) * 30 + 60 : -1;
}

int PanelCore::RateToSlider(std::int32_t rate) {
    // The inverse of SliderToRate, rounding down: -1 and anything below 60 give 0, 120 gives 3,
    // and 100 gives 2, which reads back as 90.
    return rate < 60 ? 0 : (rate - 60) / 30 + 1;
}

void PanelCore::SettingsToDialog() {
    MainView& view = links_.view;
    const ServiceSettings& s = settings_;
    view.SetChecked(MainControl::kTuioSupport, s.tuio_support != 0);
    view.SetChecked(MainControl::kFlashTuioSupport, s.flash_tuio_support != 0);
    view.SetChecked(MainControl::kLogTouchData, s.data != 0);
    view.SetChecked(MainControl::kDoubleClickOptimization, s.dbclick_optimize_enable != 0);
    view.SetChecked(MainControl::kHandwritingOptimization, s.writing_optimize_enable != 0);
    view.SetChecked(MainControl::kMouseKeyboardSimulation, s.enable_mouse_key_simulation != 0);
    view.SetChecked(MainControl::kGlobalGestures, s.enable_global_gesture != 0);
    view.SetChecked(MainControl::kNativeTouch, s.enable_touch != 0);
    // Night Club is checked when auto scale is off.
    view.SetChecked(MainControl::kNightClubMode, s.enable_auto_scale == 0);
    links_.trace(Format("NightClubMode is %s%s%s%s\n", s.enable_auto_scale != 0 ? "OFF" : "ON",
                        s.enable_touch == 0 ? ", Windows Native Touch is OFF" : "",
                        s.tuio_support == 0 ? ", TUIO NOT support" : "",
                        s.flash_tuio_support == 0 ? ", Flash TUIO NOT support" : ""));
    // The orientation follow is applied whenever the record is shown, not only when it is sent.
    links_.hooks.ApplyOrientationFollow(s.bound_with_display);
    view.SetSliderPosition(MainControl::kScanRateSlider, RateToSlider(s.fps));
    ShowSendLogAsTheOptionSays();
}

void PanelCore::ShowSendLogAsTheOptionSays() {
    links_.view.SetVisible(MainControl::kSendLog, settings_.data != 0);
}

void PanelCore::SayOptionsNotApplied() {
    links_.trace("**** Options update Failed\n");
    links_.notifier.Notify(platform::NoticeKind::Error, title_, kOptionsNotAppliedText);
}

void PanelCore::SendSettings() {
    links_.hooks.ApplyOrientationFollow(settings_.bound_with_display);
    Send(EncodeSetParam(settings_));
}

void PanelCore::ApplyOptions(OptionsButton button) {
    // Without the service's record the fields without a box are unknown.
    if (!haveSettings_) return SayOptionsNotApplied();
    MainView& view = links_.view;
    // Remembered so the SetParam reply knows which button to finish.
    button_ = button;
    ServiceSettings& s = settings_;
    s.size = static_cast<std::int32_t>(kServiceSettingsSize);
    const std::int32_t rate = SliderToRate(view.SliderPosition(MainControl::kScanRateSlider));
    // A changed rate shows the preparing progress. The rate and the boxes below overwrite
    // settings_ before any reply confirms them.
    if (rate != s.fps) {
        s.fps = rate;
        links_.hooks.StartPreparingProgress();
    }
    // Both log fields follow the one checkbox.
    s.log = s.data = view.IsChecked(MainControl::kLogTouchData) ? 1 : 0;
    s.tuio_support = view.IsChecked(MainControl::kTuioSupport) ? 1 : 0;
    s.flash_tuio_support = view.IsChecked(MainControl::kFlashTuioSupport) ? 1 : 0;
    s.dbclick_optimize_enable = view.IsChecked(MainControl::kDoubleClickOptimization) ? 1 : 0;
    s.writing_optimize_enable = view.IsChecked(MainControl::kHandwritingOptimization) ? 1 : 0;
    s.enable_mouse_key_simulation = view.IsChecked(MainControl::kMouseKeyboardSimulation) ? 1 : 0;
    s.enable_global_gesture = view.IsChecked(MainControl::kGlobalGestures) ? 1 : 0;
    s.enable_touch = view.IsChecked(MainControl::kNativeTouch) ? 1 : 0;
    bool nightClub = view.IsChecked(MainControl::kNightClubMode);
    // Turning Night Club on while auto scale was on asks first, but only while a plain frame or a
    // composite member is open; with a member open, the serial is the combo's text. Accepting
    // sends the record with auto scale off and then a rescale of that frame; declining unchecks
    // the box.
    if (s.enable_auto_scale != 0 && nightClub) {
        std::u16string serial;
        if (deviceOpen_) {
            serial = currentSerial_;
        } else if (links_.hooks.Composites().HasOpenMembers()) {
            serial = StringToWideString(view.Text(MainControl::kDeviceCombo));
        }
        if (!serial.empty()) {
            const std::string name = WideStringToString(serial);
            if (links_.hooks.ShowHintBox("Reset Touchscreen Data", kResetTouchscreenText)) {
                s.enable_auto_scale = 0;
                SendSettings();
                links_.hooks.ShowWaitCursor(1000);
                links_.hooks.StartRescaleProgress(serial);
                Send(EncodeRescale(serial));
                links_.trace(Format("NightClubMode ON, [%s] rescaling\n", name.c_str()));
            } else {
                view.SetChecked(MainControl::kNightClubMode, false);
                nightClub = false;
                links_.trace(Format("NightClubMode CANCELED, [%s] NOT rescaled\n", name.c_str()));
            }
        }
    }
    // Traced only when auto scale was already off and the box is now unchecked, that is, when the
    // mode is being turned off.
    if (s.enable_auto_scale == 0 && !nightClub) links_.trace("NightClubMode OFF\n");
    s.enable_auto_scale = nightClub ? 0 : 1;
    // The record is sent here in every case, also after an accepted rescale above has sent it
    // once.
    SendSettings();
}

void PanelCore::ResetDefaultSettings() {
    if (!haveSettings_) return SayOptionsNotApplied();
    button_ = OptionsButton::Default;
    std::string failure;
    // Launch at startup is enabled when it is not; a failure to write it is logged, and the box
    // shows the state actually in place.
    if (!links_.autostart.IsEnabled() && !links_.autostart.Set(true, &failure)) links_.logError(failure + "\n");
    // The box shows the entry as it is, written or not.
    links_.view.SetChecked(MainControl::kLaunchAtStartup, links_.autostart.IsEnabled());
    ServiceSettings& s = settings_;
    s.size = static_cast<std::int32_t>(kServiceSettingsSize);
    // enable_touch is not set here and keeps its value from the service's record.
    s.log = s.data = 0;
    s.tuio_support = 1;
    s.flash_tuio_support = 1;
    s.bound_with_display = 1;
    s.enable_self_checking = 0;
    s.dbclick_optimize_enable = 0;
    s.writing_optimize_enable = 1;
    s.enable_auto_scale = 1;
    // -1 puts the scan rate slider at position 0.
    s.fps = -1;
    s.enable_mouse_key_simulation = 1;
    s.enable_global_gesture = 0;
    SendSettings();
}

void PanelCore::StartSendLog() {
    // Without the service's record, the call does nothing and says nothing.
    if (!haveSettings_) return;
    button_ = OptionsButton::SendLog;
    // Logging is turned off before the log is sent; the SetParam reply then opens the send-log
    // dialog.
    settings_.log = settings_.data = 0;
    SendSettings();
    links_.view.SetEnabled(MainControl::kResetDefaults, false);
    links_.view.SetEnabled(MainControl::kApply, false);
}

void PanelCore::ResumeLogging() {
    // After the panel's exit there is no service to tell.
    if (!haveSettings_ || serviceStopped_) return;
    button_ = OptionsButton::Apply;
    // Finished as Apply, so the reply disables Apply and, with data now 1, shows the send-log
    // button.
    settings_.log = settings_.data = 1;
    SendSettings();
}

void PanelCore::OpenAttempt(std::int32_t reason) {
    // Does nothing while stopFromConnecting_ is set or while no touch frame is listed; an empty
    // list starts no retry.
    if (stopFromConnecting_) return;
    const std::vector<std::u16string> frames = ListTouchFrames(links_.hid);
    if (frames.empty()) return;
    // Composite members go first; the first listed frame is opened as a plain one only when none
    // of the frames is a known member.
    if (links_.hooks.Composites().OpenMembers(frames, reason)) return;
    OpenOneFrame(frames.front(), reason);
}

void PanelCore::OpenOneFrame(const std::u16string& path, std::int32_t reason) {
    if (stopFromConnecting_) return;
    // Kept for the retry timer, which repeats the attempt with the same reason.
    openReason_ = reason;
    const std::u16string serial = ReadDeviceSerial(links_.hid, path, links_.clock, links_.logError);
    if (serial.empty()) {
        links_.logError(Format(" get serial string fail:%d\n", reason));
        StartOpenRetry();
        return;
    }
    // A frame another tool holds is left alone, without a retry.
    if (handOver_.IsHeldByTool(serial)) return;
    handOver_.SetHolder(serial, this);
    currentSerial_ = serial;
    CompositeMembers& composites = links_.hooks.Composites();
    // A plain frame is sent OpenUSB only while no member is open, and a member is opened through
    // the composites and retried on failure. A plain frame gets nothing while members are open.
    if (!composites.IsCompositeMember(serial) && !composites.HasOpenMembers()) {
        Send(EncodeOpenUsb(path, serial, reason));
        // currentPath_ is set only for plain frames; the device-info reads use it.
        currentPath_ = path;
    } else if (composites.IsCompositeMember(serial) && !composites.OpenMember(path, reason)) {
        StartOpenRetry();
    }
}

void PanelCore::StartOpenRetry() {
    links_.loop.SetTimer(PanelTimer::kOpenRetry, kOpenRetryMs, [this] {
        // Each firing first checks whether a plain frame or a member has opened, and if so stops
        // the timer; otherwise it tries again with the last reason.
        if (deviceOpen_ || links_.hooks.Composites().HasOpenMembers()) {
            links_.loop.KillTimer(PanelTimer::kOpenRetry);
            return;
        }
        links_.logError(Format("open device [%d] timeout and retry.\n", openReason_));
        OpenAttempt(openReason_);
    });
}

void PanelCore::CloseTouchDevices(std::int32_t reason) {
    // A plain frame takes precedence: members are closed only when no plain frame is open.
    if (deviceOpen_) {
        SendCloseUsb(currentSerial_, reason);
    } else if (links_.hooks.Composites().HasOpenMembers()) {
        links_.hooks.Composites().CloseAllMembers(reason);
        links_.loop.KillTimer(PanelTimer::kOpenRetry);
    }
}

void PanelCore::OpenBySerial(const std::u16string& serial, std::int32_t reason) {
    CompositeMembers& composites = links_.hooks.Composites();
    // Skipped while a plain frame is open, or while members are open and this serial is not one of
    // them. Serials are matched ignoring case, and only the first matching path is opened.
    if (deviceOpen_ || (composites.HasOpenMembers() && !composites.IsCompositeMember(serial))) return;
    for (const std::u16string& path : ListTouchFrames(links_.hid)) {
        if (platform::EqualsIgnoringCase(ReadDeviceSerial(links_.hid, path, links_.clock, links_.logError), serial)) {
            OpenOneFrame(path, reason);
            return;
        }
    }
}

void PanelCore::SendCloseUsb(const std::u16string& serial, std::int32_t reason) {
    // The info and retry timers stop before the close is sent, so neither fires on the closing
    // frame; the hold is released afterwards.
    links_.loop.KillTimer(PanelTimer::kDeviceInfo);
    links_.loop.KillTimer(PanelTimer::kOpenRetry);
    Send(EncodeCloseUsb(serial, reason));
    handOver_.ReleaseOwnHold(serial);
}

void PanelCore::OnInstanceRequest(std::int32_t request) {
    // Request 1 exits the panel; every other value goes to the hooks.
    if (request == 1) {
        Exit();
        return;
    }
    links_.hooks.OnRequest(request);
}

void PanelCore::onMessage(const BusMessage& message) {
    // The core may be gone before the loop runs the task.
    std::weak_ptr<int> alive = lifetime_;
    // The message is copied into the task. On the loop the hand-over sees it first, and the hooks
    // get it only when the hand-over does not handle it.
    links_.loop.Post([this, alive, message] {
        if (!alive.expired() && !handOver_.Handle(message)) links_.hooks.OnBusMessage(message);
    });
}

}  // namespace KX_MT_Service
