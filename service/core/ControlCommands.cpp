// The control commands of the panel, run on the control reader thread.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "commonlib/calibration/CalibrationCheck.h"
#include "commonlib/device/CUsbHid.h"
#include "commonlib/detect/screen/CCvScreen.h"
#include "commonlib/detect/screen/DeviceInfoRecord.h"
#include "commonlib/detect/screen/ScreenOptions.h"
#include "commonlib/device/HidEnumeration.h"
#include "commonlib/log/ErrorLog.h"
#include "commonlib/log/OnceNotice.h"
#include "commonlib/text/OutsideText.h"
#include "commonlib/system/ScreenGeometry.h"
#include "commonlib/text/StringHelpers.h"
#include "platform/hid/DevicePath.h"
#include "commonlib/config/CompositeScreenConfig.h"
#include "service/core/ServiceContext.h"
#include "service/facade/ConfigStores.h"
#include "service/facade/GestureServerHost.h"
#include "service/facade/ServiceFacade.h"
#include "service/facade/SettingsStore.h"
#include "service/input/translator/HeldInputs.h"

namespace KX_MT_Service {

namespace {

// The payload of the device-opening commands: the device path, the serial
// (both UTF-16, NUL-ended) and a 32-bit value; false when it runs short.
bool ReadDeviceRequest(std::span<const std::uint8_t> payload, std::u16string& path, std::u16string& serial,
                       std::int32_t& value) {
    // The reader moves forward field by field, and Ok reports afterwards whether any read ran
    // short, so one check covers all three fields.
    PayloadReader reader(payload);
    reader.ReadWideString(path);
    reader.ReadWideString(serial);
    reader.ReadInt32(value);
    return reader.Ok();
}

// The payload of the commands that name a device by its serial: the serial
// (UTF-16, NUL-ended) and a 32-bit value; false when it runs short.
bool ReadSerialAndValue(std::span<const std::uint8_t> payload, std::u16string& serial, std::int32_t& value) {
    PayloadReader reader(payload);
    reader.ReadWideString(serial);
    reader.ReadInt32(value);
    return reader.Ok();
}

// Output area mode of the mouse output spanning every display.
constexpr std::int32_t kWholeDesktopOutputMode = 0;

std::string Narrow(const std::u16string& text) {
    return WideStringToString(text);
}

// A path or serial from the panel, as the log may hold it.
std::string Shown(const std::u16string& text) { return OutsideText(Narrow(text)); }

// Copies the bytes at offset into a double with memcpy, taking them in host representation and
// needing no alignment.
double ReadDouble(std::span<const std::uint8_t> bytes, std::size_t offset) {
    double value = 0.0;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

// Reads through a PayloadReader limited to the four bytes at offset, so the byte order matches the
// other payload fields; a failed read leaves 0.
std::int32_t ReadInt(std::span<const std::uint8_t> bytes, std::size_t offset) {
    PayloadReader reader(bytes.subspan(offset, 4));
    std::int32_t value = 0;
    reader.ReadInt32(value);
    return value;
}

}  // namespace

// Names here are matched whole, up to the NUL that ends them. GetVersion and GetParam are not
// listed here; DispatchControlMessage matches them by prefix instead.
void ServiceContext::BuildCommandTable() {
    commandTable_ = {
        {"OpenUSB", &ServiceContext::OnOpenUsb},
        {"CloseUSB", &ServiceContext::OnCloseUsb},
        {"GetHardwareProperty", &ServiceContext::OnGetHardwareProperty},
        {"SetTrans", &ServiceContext::OnSetTrans},
        {"SetParam", &ServiceContext::OnSetParam},
        {"OpenComposite", &ServiceContext::OnOpenComposite},
        {"CloseComposite", &ServiceContext::OnCloseComposite},
        {"SetSingleScreenCfg", &ServiceContext::OnSetSingleScreenCfg},
        {"SetMultiDisplayScreenTrans", &ServiceContext::OnSetMultiDisplayScreenTrans},
        {"DisplayChanged", &ServiceContext::OnDisplayChanged},
        {"Rescale", &ServiceContext::OnRescale},
        {"QueryDevScaled", &ServiceContext::OnQueryDevScaled},
        {"QueryDevHeight", &ServiceContext::OnQueryDevHeight},
        {"UpdateScaledDev", &ServiceContext::OnUpdateScaledDev},
        {"SetDevHeight", &ServiceContext::OnSetDevHeight},
    };
}

bool ServiceContext::DispatchControlMessage(std::span<const std::uint8_t> message) {
    // Runs for every message, before the message is even checked.
    refusedCommands_.Flush();
    // An empty message has no name, and perhaps no buffer to search for one.
    if (message.empty()) return false;
    const auto* text = reinterpret_cast<const char*>(message.data());
    // The name ends at the first NUL, or at the end of the message when it has none.
    const std::size_t nameLength = strnlen(text, message.size());
    const std::string name(text, nameLength);
    // The payload starts after the NUL. For "CloseUSB\0" followed by six bytes, the name has
    // length 8 and the payload is the six bytes from offset 9. With no NUL, the payload is empty.
    const std::span<const std::uint8_t> payload =
        nameLength < message.size() ? message.subspan(nameLength + 1) : std::span<const std::uint8_t>();

    if (const auto entry = commandTable_.find(name); entry != commandTable_.end()) {
        (this->*(entry->second))(payload);
        return true;
    }
    // Prefix matches: "GetVersion" followed by anything, with or without a NUL, runs OnGetVersion,
    // because the whole-name lookup has already failed.
    if (message.size() >= 10 && std::memcmp(text, "GetVersion", 10) == 0) {
        OnGetVersion();
        return true;
    }
    if (message.size() >= 8 && std::memcmp(text, "GetParam", 8) == 0) {
        OnGetParam();
        return true;
    }
    // Unknown commands are left to the caller.
    return false;
}

void ServiceContext::RejectPayload(const char* command) {
    // The key names the command, so its short-payload refusals are reported under one entry.
    refusedCommands_.Report(std::string(command) + " payload", " %s: payload shorter than its fields, rejected\n",
                            command);
}

// For commands whose payload starts with a serial; the rest of the payload is not read here. On a
// short payload the refusal is reported and false is returned.
bool ServiceContext::ReadSerialPayload(std::span<const std::uint8_t> payload, const char* command,
                                       std::u16string& serial) {
    PayloadReader reader(payload);
    if (reader.ReadWideString(serial)) {
        return true;
    }
    RejectPayload(command);
    return false;
}

void ServiceContext::OnOpenUsb(std::span<const std::uint8_t> payload) {
    std::u16string path;
    std::u16string serial;
    std::int32_t reason = 0;
    // The reason field is echoed in every reply to this command.
    if (!ReadDeviceRequest(payload, path, serial, reason)) {
        RejectPayload("OpenUSB");
        // On a short payload the serial may be empty or only partly read, and it is still echoed.
        Reply(BuildControlReplyHead("OpenUSB", serial, 1).Int32(reason).Int32(0).Data());
        return;
    }
    // The current device and the composite members are closed before the path is checked, so a
    // refused or failed open leaves the previous device closed.
    CloseDevice();
    CloseCompositeMembers();
    CheckDigitizerSupport();
    // A path from the panel is opened only when it names a touch frame.
    if (!IsTouchFramePath(path)) {
        GetErrorLog().LogError(" OpenUSB: %s is not a touch frame\n", Shown(path).c_str());
        Reply(BuildControlReplyHead("OpenUSB", serial, 1).Int32(reason).Int32(0).Data());
        GetErrorLog().LogError("Open USB Device: %s\n", Shown(path).c_str());
        return;
    }
    bool multiDisplay = false;
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        // Whether the serial is listed in the multi-display configuration decides between the grid
        // manager and the single screen.
        multiDisplay = GetGestureServerHost().Config().MultiDisplayConfigs().ContainsSerial(serial);
    }
    bool opened = false;
    bool capable = false;
    if (multiDisplay) {
        {
            std::lock_guard<std::mutex> guard(deviceLock_);
            // The open and the capability query run under one hold of deviceLock_.
            opened = multiDisplayManager_ &&
                     multiDisplayManager_->OpenDevice(DeviceListEntry{path, u""}, kPanelGridAppStrategy);
            capable = opened && multiDisplayManager_->QueryOpenCapability();
        }
        if (!opened) {
            GetErrorLog().LogError("open multi display device:%s, fail\n", Shown(path).c_str());
        }
    } else {
        {
            std::lock_guard<std::mutex> guard(deviceLock_);
            opened = OpenSingleScreenByPath(path);
            capable = opened && singleScreen_->QueryOpenCapability();
        }
        if (!opened) {
            GetErrorLog().LogError("open device:%s, fail\n", Shown(path).c_str());
        }
    }
    // Every failure answers with status 1, the echoed reason and a zero capability flag.
    if (!opened) {
        Reply(BuildControlReplyHead("OpenUSB", serial, 1).Int32(reason).Int32(0).Data());
        GetErrorLog().LogError("Open USB Device: %s\n", Shown(path).c_str());
        return;
    }
    // Answered before the after-open step, which may already describe the frame.
    Reply(BuildControlReplyHead("OpenUSB", serial, 0).Int32(reason).Int32(capable ? 1 : 0).Data());
    // Stored cell calibrations the grid refuses leave it open with the cells it had.
    if (!AfterOpen() && multiDisplay) {
        GetErrorLog().LogError(" stored sub display calibrations of %s refused\n", Shown(serial).c_str());
    }
}

bool ServiceContext::IsTouchFramePath(const std::u16string& path) {
    std::vector<DeviceListEntry> frames;
    // Enumerates the HID devices anew on each call, matching the frame vendor, product and usage,
    // so only a frame present now qualifies.
    EnumerateHidDevices(Devices(), kFrameVendorId, kFrameProductId, frames, kFrameUsagePage, kFrameUsage);
    return std::any_of(frames.begin(), frames.end(),
                       [&path](const DeviceListEntry& frame) { return platform::EqualsIgnoringCase(frame.path, path); });
}

void ServiceContext::OnCloseUsb(std::span<const std::uint8_t> payload) {
    std::u16string serial;
    std::int32_t value = 0;
    if (!ReadSerialAndValue(payload, serial, value)) {
        RejectPayload("CloseUSB");
        Reply(BuildControlReplyHead("CloseUSB", serial, 1).Int32(value).Data());
        return;
    }
    // The reply goes out before the device is closed. The closed notice follows, and then the
    // server's device information is cleared.
    Reply(BuildControlReplyHead("CloseUSB", serial, 0).Int32(value).Data());
    SendDeviceClosedNotice(Narrow(serial));
    CloseDevice();
    if (IGestureWindowServer* server = GetGestureServerHost().Server()) {
        server->ClearDeviceInfo();
    }
}

// The payload is ignored. A single screen takes precedence over the multi-display manager.
void ServiceContext::OnGetHardwareProperty(std::span<const std::uint8_t>) {
    // Answered from the device-information callback, at once when the screen
    // knows its property; with no screen open there is no answer.
    const DeviceInfoCallback callback = [](const DeviceInfoRecord& record, void* user) { OnDeviceInfo(record, user); };
    std::lock_guard<std::mutex> guard(deviceLock_);
    if (singleScreen_) {
        singleScreen_->SetDeviceInfoCallback(callback, this);
    } else if (multiDisplayManager_) {
        multiDisplayManager_->SetDeviceInfoCallback(callback, this);
    }
}

// Payload: a 32-bit size that must equal kTransformRecordSize, a 32-bit field that is skipped,
// then 128 bytes of matrix. Status stays 1 unless the matrix is applied, and exactly one reply is
// sent in every case.
void ServiceContext::OnSetTrans(std::span<const std::uint8_t> payload) {
    PayloadReader reader(payload);
    std::int32_t size = 0;
    std::int32_t unused = 0;
    std::span<const std::uint8_t> matrixBytes;
    std::int32_t status = 1;
    if (!reader.ReadInt32(size)) {
        RejectPayload("SetTrans");
    } else if (size != static_cast<std::int32_t>(kTransformRecordSize)) {
        // A wrong size is reported under its own key, separate from short payloads.
        refusedCommands_.Report("SetTrans size", "SetTrans Fail\n");
    } else if (!reader.ReadInt32(unused) || !reader.ReadBytes(128, matrixBytes)) {
        RejectPayload("SetTrans");
    } else {
        const WireMatrix matrix = ReadWireMatrix(matrixBytes.first<128>());
        // Non-finite elements are refused before ApplyCalibrationMatrix can check or store them.
        if (!AllFinite(matrix)) {
            refusedCommands_.Report("SetTrans finite", "SetTrans Fail: matrix element not finite\n");
        } else if (ApplyCalibrationMatrix(matrix)) {
            status = 0;
        }
    }
    Reply(MessageBuilder("SetTrans").Int32(status).Data());
}

void ServiceContext::RefuseSentCalibration(CalibrationFault fault, const CalibrationPlace& place) {
    // The reason joins the place's matrix name with the fault text, and it also forms the report
    // key.
    const std::string why = place.matrix + " " + DescribeCalibrationFault(fault);
    refusedCommands_.Report("calibration " + why, " %s refused: %s\n", place.sent.c_str(), why.c_str());
    // The panel only hears that it failed, and the log is off as shipped.
    SayOnce(RefusedCalibrationCommand(fault, place));
}

bool ServiceContext::CheckSentMemberCalibration(const PhysicalScreenConfig& screen) {
    // Used for members sent by the panel. A refused matrix is reported under the member's serial,
    // and false is returned.
    const CalibrationFault fault = CheckCalibration(screen.calibration.matrix);
    if (fault == CalibrationFault::None) return true;
    RefuseSentCalibration(fault, MemberCalibrationPlace(Narrow(screen.serialNumber)));
    return false;
}

// The order matters: the matrix is checked, then stored under settingsLock_, then sent to
// applications, then set on an open single screen. A store failure stops before anything is sent.
bool ServiceContext::ApplyCalibrationMatrix(const WireMatrix& matrix) {
    if (const CalibrationFault fault = CheckCalibration(matrix); fault != CalibrationFault::None) {
        RefuseSentCalibration(fault, UiConfigCalibrationPlace());
        return false;
    }
    bool stored = false;
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        stored = StoreUiCalibration(matrix);
    }
    if (!stored) {
        GetErrorLog().LogError(" setCalibration fail\n");
        return false;
    }
    appNotify_.SendCalibration(matrix, CalibrationTextLayout::ControlCommand);
    // Returns true even when no single screen is open, because the matrix is already stored and
    // sent.
    std::lock_guard<std::mutex> guard(deviceLock_);
    if (singleScreen_) {
        singleScreen_->Output().Transform().SetCalibration(matrix);
    } else {
        GetErrorLog().LogError(" updatecalibraion fail\n");
    }
    return true;
}

// The payload begins with a 32-bit size that must equal kServiceSettingsSize; UnpackSettings is
// then given the whole payload, not just the rest after the size.
void ServiceContext::OnSetParam(std::span<const std::uint8_t> payload) {
    PayloadReader reader(payload);
    std::int32_t size = 0;
    std::int32_t status = 1;
    ServiceSettings next;
    if (!reader.ReadInt32(size)) {
        RejectPayload("SetParam");
    } else if (size != static_cast<std::int32_t>(kServiceSettingsSize)) {
        refusedCommands_.Report("SetParam size", "SetParam Fail for param size error:%d\n", size);
    } else if (!UnpackSettings(payload, next)) {
        RejectPayload("SetParam");
    } else {
        // settingsChangeLock_ keeps two setting changes from interleaving.
        std::lock_guard<std::mutex> guard(settingsChangeLock_);
        std::string why;
        if (ApplyNewSettings(next, &why)) {
            status = 0;
        } else {
            GetErrorLog().LogError("SetParam Fail for set cfg error\n");
            // The panel shows only that the change failed, and the log is off as shipped.
            SayOnce(why);
            // A failed apply sends this reply and then the status reply with 1.
            Reply(MessageBuilder("SetParam Fail").Data());
        }
    }
    Reply(MessageBuilder("SetParam").Int32(status).Data());
}

// ApplySettings checks and takes next under settingsLock_. Each subsystem is then updated with no
// settings lock held, and settings_ is replaced last, so readers of settings_ see the old values
// until the end.
bool ServiceContext::ApplyNewSettings(const ServiceSettings& next, std::string* why) {
    ServiceSettings previous;
    DigitizerOptions digitizerOptions;
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        if (!ApplySettings(next, why)) {
            return false;
        }
        // settings_ still holds the old values here, because it is replaced only at the end.
        previous = settings_;
        digitizerOptions = GetGestureServerHost().Config().GetDigitizerOptions().global;
    }
    // The log stops when it is turned off, and starts only when it is turned on from off, writing
    // the platform version line first.
    if (next.log == 0) {
        GetErrorLog().StopLog();
    } else if (previous.log == 0) {
        StartLogFile();
        GetErrorLog().Log("platform version: %s, build time: %s.\n", kPlatformVersionText, kPlatformBuildTime);
    }
    ScreenOptions options;
    options.saveHardwareData = next.data;
    options.autoScale = next.enable_auto_scale;
    options.fps = next.fps;
    ApplyScreenOptionsToDevices(options);
    // Given both the old and the new values so the two can be compared.
    ApplyTuioSettings(previous, next);
    GiveDigitizerOptions(multiDisplayManager_.get(), SingleDigitizer(), digitizerOptions);
    UpdateOrientationTransform(next.bound_with_display != 0);
    std::array<std::int32_t, 4> order{};
    // cornerOrder_ changes only when an order can be computed for the new binding.
    if (ComputeCornerOrder(next.bound_with_display, order)) {
        std::lock_guard<std::mutex> guard(settingsLock_);
        cornerOrder_ = order;
    }
    if (IGestureWindowServer* server = GetGestureServerHost().Server()) {
        server->SetGlobalGesture(next.enable_global_gesture != 0);
    }
    if (ISendInputExecutor* executor = GetSendInputExecutor()) {
        // Held inputs are released before simulation is turned off, and only if simulation was on.
        if (next.enable_mouse_key_simulation == 0 && executor->IsEnabled()) {
            ReleaseHeldInputs();
        }
        executor->SetEnabled(next.enable_mouse_key_simulation != 0);
    }
    std::lock_guard<std::mutex> guard(settingsLock_);
    settings_ = next;
    return true;
}

// Only one target receives the options: an open single screen, else an open multi-display manager,
// else the composite.
void ServiceContext::ApplyScreenOptionsToDevices(const ScreenOptions& options) {
    {
        std::lock_guard<std::mutex> guard(deviceLock_);
        if (singleScreen_) {
            singleScreen_->ApplyScreenOptions(options);
            return;
        }
        if (multiDisplayManager_ && multiDisplayManager_->IsOpen()) {
            multiDisplayManager_->ApplyScreenOptions(options);
            return;
        }
    }
    // deviceLock_ is released before compositeLock_ is taken, so this method never holds both at
    // once.
    std::lock_guard<std::mutex> guard(compositeLock_);
    if (compositeScreen_) {
        compositeScreen_->ApplyDeviceSettings(options);
    }
}

void ServiceContext::OnOpenComposite(std::span<const std::uint8_t> payload) {
    std::u16string path;
    std::u16string serial;
    std::int32_t value = 0;
    // Same payload as OpenUSB: path, serial and a value echoed in the reply.
    if (!ReadDeviceRequest(payload, path, serial, value)) {
        RejectPayload("OpenComposite");
        Reply(BuildControlReplyHead("OpenComposite", serial, 1).Int32(value).Data());
        return;
    }
    GetErrorLog().Log(" devPath:%s, sn:%s\n", Shown(path).c_str(), Shown(serial).c_str());
    bool opened = false;
    {
        std::lock_guard<std::mutex> guard(compositeLock_);
        // A path from the panel is opened only when it names a touch frame
        // that carries the serial it is to join under.
        std::u16string actual;
        // The composite must exist, the path must name a present frame, reading its serial must
        // return 0, and that serial must equal the one sent.
        if (compositeScreen_ && IsTouchFramePath(path) && screenFrames_->ReadSerial(path, actual) == 0 &&
            actual == serial) {
            CheckDigitizerSupport();
            opened = compositeScreen_->AddDevice(serial, path);
        }
        if (opened) {
            // Device information for the new member is read only after it has been added.
            compositeScreen_->ReadDeviceInfoOf(
                [](const DeviceInfoRecord& record, void* user) { OnDeviceInfo(record, user); }, this, Narrow(serial));
        }
    }
    // Without a composite screen the open failed as well, and is answered so.
    if (!opened) {
        GetErrorLog().LogError(" open single screen fail:%s\n", Shown(serial).c_str());
        Reply(BuildControlReplyHead("OpenComposite", serial, 1).Int32(value).Data());
        return;
    }
    // A successful join switches the mouse output to the whole desktop.
    SetOutputAreaMode(kWholeDesktopOutputMode);
    Reply(BuildControlReplyHead("OpenComposite", serial, 0).Int32(value).Data());
}

void ServiceContext::OnCloseComposite(std::span<const std::uint8_t> payload) {
    std::u16string serial;
    std::int32_t value = 0;
    if (!ReadSerialAndValue(payload, serial, value)) {
        RejectPayload("CloseComposite");
        Reply(BuildControlReplyHead("CloseComposite", serial, 1).Int32(value).Data());
        return;
    }
    bool present = false;
    {
        std::lock_guard<std::mutex> guard(compositeLock_);
        if (compositeScreen_) {
            present = true;
            compositeScreen_->RemoveDevice(serial);
        }
    }
    // The closed notice is sent only when a composite exists; the reply is 0 either way.
    if (present) {
        SendDeviceClosedNotice(Narrow(serial));
    }
    Reply(BuildControlReplyHead("CloseComposite", serial, 0).Int32(value).Data());
}

// Payload: a serial, a calibration record of kScreenCalibrationRecordSize bytes and a 32-bit
// digitizer id.
void ServiceContext::OnSetSingleScreenCfg(std::span<const std::uint8_t> payload) {
    PayloadReader reader(payload);
    std::u16string serial;
    std::span<const std::uint8_t> record;
    std::int32_t digitizerId = -1;
    reader.ReadWideString(serial);
    reader.ReadBytes(kScreenCalibrationRecordSize, record);
    reader.ReadInt32(digitizerId);
    if (!reader.Ok()) {
        RejectPayload("SetSingleScreenCfg");
        return;
    }
    PhysicalScreenConfig screen;
    screen.serialNumber = serial;
    PhysicalScreenCalibration& calibration = screen.calibration;
    // Record layout: row at 0, column at 4, matrix elements from 8 onward eight bytes apart, then
    // left, right, top and bottom at 136, 144, 152 and 160.
    calibration.rowInMatrix = ReadInt(record, 0);
    calibration.colInMatrix = ReadInt(record, 4);
    for (std::size_t i = 0; i < calibration.matrix.size(); ++i) {
        calibration.matrix[i] = ReadDouble(record, 8 + 8 * i);
    }
    calibration.leftInMonitor = ReadDouble(record, 136);
    calibration.rightInMonitor = ReadDouble(record, 144);
    calibration.topInMonitor = ReadDouble(record, 152);
    calibration.bottomInMonitor = ReadDouble(record, 160);
    screen.virtualDigitizerId = digitizerId;
    // The command does not carry a monitor index, so it is set to -1.
    screen.monitorIndex = -1;
    const bool rectFinite = std::isfinite(calibration.leftInMonitor) && std::isfinite(calibration.rightInMonitor) &&
                            std::isfinite(calibration.topInMonitor) && std::isfinite(calibration.bottomInMonitor);
    // Non-finite values are refused before the calibration check runs.
    if (!AllFinite(calibration.matrix) || !rectFinite) {
        refusedCommands_.Report("SetSingleScreenCfg finite",
                                " SetSingleScreenCfg: calibration value not finite, rejected\n");
        return;
    }
    // The command has no reply: the refusal is said, and nothing changes.
    if (!CheckSentMemberCalibration(screen)) return;
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        ServiceConfig& config = GetGestureServerHost().Config();
        // The file is saved and parsed again only when the write succeeded.
        if (config.WritePhysicalScreenCalibration(screen)) {
            config.SaveAndParse();
        }
    }
    std::lock_guard<std::mutex> guard(compositeLock_);
    // The running composite takes the calibration whether or not the file was written.
    if (compositeScreen_) {
        compositeScreen_->SetScreenCalibration(screen);
    }
}

void ServiceContext::OnSetMultiDisplayScreenTrans(std::span<const std::uint8_t> payload) {
    PayloadReader reader(payload);
    std::int32_t count = 0;
    reader.ReadInt32(count);
    // The product is computed in 64 bits, so a large count cannot overflow; for example, 3 cells
    // need 3 * kMultiDisplayCellSize bytes left after the count. A negative count is refused as
    // well.
    if (!reader.Ok() || count < 0 ||
        static_cast<std::uint64_t>(count) * kMultiDisplayCellSize > reader.Remaining()) {
        refusedCommands_.Report("SetMultiDisplayScreenTrans cells",
                                " SetMultiDisplayScreenTrans: %d cells do not fit the message, rejected\n", count);
        Reply(MessageBuilder("SetMultiDisplayScreenTrans").Int32(1).Data());
        return;
    }
    SubDisplayMap cells;
    for (std::int32_t i = 0; i < count; ++i) {
        SubDisplayScreen cell;
        // Each cell is read as row and column, then x and y for each of its points.
        reader.ReadInt32(cell.row);
        reader.ReadInt32(cell.col);
        for (auto& point : cell.points) {
            reader.ReadInt32(point.x);
            reader.ReadInt32(point.y);
        }
        // The first entry of a cell holds.
        cells.emplace(GridCell{cell.row, cell.col}, cell);
    }
    std::u16string serial;
    {
        std::lock_guard<std::mutex> guard(deviceLock_);
        // The serial of the open grid is copied under deviceLock_. With no open grid it stays
        // empty, and the reply is 1.
        if (multiDisplayManager_ && multiDisplayManager_->IsOpen()) serial = multiDisplayManager_->Serial();
    }
    const bool stored = !serial.empty() && CalibrateGrid(serial, cells);
    Reply(MessageBuilder("SetMultiDisplayScreenTrans").Int32(stored ? 0 : 1).Data());
}

void ServiceContext::OnDisplayChanged(std::span<const std::uint8_t> payload) {
    PayloadReader reader(payload);
    std::int32_t follow = 0;
    // No reply is sent for this command, even on a short payload.
    if (!reader.ReadInt32(follow)) {
        RejectPayload("DisplayChanged");
        return;
    }
    UpdateOrientationTransform(follow != 0);
}

void ServiceContext::OnRescale(std::span<const std::uint8_t> payload) {
    std::u16string serial;
    if (!ReadSerialPayload(payload, "Rescale", serial)) {
        Reply(BuildControlReplyHead("Rescale", serial, 1).Data());
        return;
    }
    // Opening and closing run on this thread too, so the device stays; the
    // composite's members are kept by its lock.
    bool done = false;
    // The sent serial is used only in the composite case; an open single screen or grid is
    // rescaled whatever serial arrives.
    if (singleScreen_) {
        done = singleScreen_->StartGetMaxLight() != 0;
    } else if (multiDisplayManager_ && multiDisplayManager_->IsOpen()) {
        done = multiDisplayManager_->ResetLightLevels();
    } else {
        std::lock_guard<std::mutex> guard(compositeLock_);
        if (compositeScreen_ && compositeScreen_->ContainsSerial(serial)) {
            done = compositeScreen_->RescaleBySerial(Narrow(serial));
        }
    }
    // 0 when a rescale started, and 1 otherwise, including when the serial matches nothing.
    Reply(BuildControlReplyHead("Rescale", serial, done ? 0 : 1).Data());
}

void ServiceContext::OnQueryDevScaled(std::span<const std::uint8_t> payload) {
    std::u16string serial;
    if (!ReadSerialPayload(payload, "QueryDevScaled", serial)) {
        Reply(BuildControlReplyHead("QueryDevScaled", serial, 1).Data());
        return;
    }
    bool scaled = false;
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        scaled = IsDeviceScaled(serial);
    }
    // Status 0 means the device is marked scaled, and 1 that it is not.
    Reply(BuildControlReplyHead("QueryDevScaled", serial, scaled ? 0 : 1).Data());
}

void ServiceContext::OnQueryDevHeight(std::span<const std::uint8_t> payload) {
    std::u16string serial;
    if (!ReadSerialPayload(payload, "QueryDevHeight", serial)) {
        Reply(BuildControlReplyHead("QueryDevHeight", serial, 1).Int32(0).Data());
        return;
    }
    std::int32_t height = 0;
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        height = GetDeviceHeight(serial);
    }
    // A height of 0 is answered with status 1; the height is sent in either case.
    Reply(BuildControlReplyHead("QueryDevHeight", serial, height == 0 ? 1 : 0).Int32(height).Data());
}

void ServiceContext::OnUpdateScaledDev(std::span<const std::uint8_t> payload) {
    std::u16string serial;
    if (!ReadSerialPayload(payload, "UpdateScaledDev", serial)) {
        // No reply is sent, even on a short payload.
        return;
    }
    std::lock_guard<std::mutex> guard(settingsLock_);
    MarkDeviceScaled(serial);
}

void ServiceContext::OnSetDevHeight(std::span<const std::uint8_t> payload) {
    std::u16string serial;
    std::int32_t height = 0;
    if (!ReadSerialAndValue(payload, serial, height)) {
        RejectPayload("SetDevHeight");
        return;
    }
    std::lock_guard<std::mutex> guard(settingsLock_);
    // No reply is sent, and the height is stored as sent.
    SetDeviceHeight(serial, height);
}

void ServiceContext::OnGetVersion() {
    Reply(BuildVersionReply());
}

void ServiceContext::OnGetParam() {
    ServiceSettings settings;
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        // Settings are copied under settingsLock_, and the reply is built outside the lock.
        FillSettings(settings);
    }
    Reply(BuildParamReply(settings));
}

}  // namespace KX_MT_Service
