// The single touch frame of the service: opening it with its digitizer, the
// after-open step, its device information and closing it.
#include <tinyxml2.h>

#include <cmath>

#include "commonlib/detect/screen/CCvScreen.h"
#include "commonlib/detect/screen/CvScreenFactory.h"
#include "commonlib/detect/screen/DeviceInfoRecord.h"
#include "commonlib/detect/screen/ScreenOptions.h"
#include "commonlib/log/ErrorLog.h"
#include "commonlib/log/OnceNotice.h"
#include "commonlib/text/OutsideText.h"
#include "commonlib/system/ScreenGeometry.h"
#include "commonlib/text/StringHelpers.h"
#include "commonlib/config/UiCalibration.h"
#include "service/core/ServiceContext.h"
#include "service/facade/GestureServerHost.h"
#include "service/facade/ServiceFacade.h"
#include "service/screen/digitizer/PhysicalDigitizerDevice.h"
#include "service/wiring/CvScreenDigitizerOwner.h"
#include "service/gesture/manager/TouchManagerInstance.h"

namespace KX_MT_Service {

namespace {

// Physical size given to a new digitizer until its device reports its own.
constexpr std::int32_t kFallbackDigitizerWidthMm = 700;
constexpr std::int32_t kFallbackDigitizerHeightMm = 394;
// Output area mode of the mouse output for a single screen.
constexpr std::int32_t kPrimaryScreenMode = 1;
// When no display mode is stored for the serial, HandleDeviceInfo picks kPrimaryScreenMode for a
// device with layout 0 and kDesktopWideMode otherwise.
constexpr std::int32_t kDesktopWideMode = 0;

}  // namespace

// Settings are copied into a local once, so data, auto scale and fps all come from the same
// snapshot.
ScreenOptions ServiceContext::MakeScreenOptions(std::int32_t appStrategy) const {
    const ServiceSettings settings = Settings();
    ScreenOptions options;
    options.saveHardwareData = settings.data;
    options.autoScale = settings.enable_auto_scale;
    options.fps = settings.fps;
    options.appStrategy = appStrategy;
    return options;
}

// Opens the screen at path with app strategy 1. On failure nothing changes and false is returned.
// On success the previous screen and owner are replaced before a digitizer is attached.
bool ServiceContext::OpenSingleScreenByPath(const std::u16string& path) {
    ScreenOptions options = MakeScreenOptions(1);
    std::unique_ptr<CCvScreen> screen;
    const int code = OpenCvScreenByPath(Devices(), options, path, screen);
    if (code != kScreenOk) {
        return false;
    }
    singleScreen_ = std::move(screen);
    singleScreenOwner_ = std::make_unique<CvScreenDigitizerOwner>(*singleScreen_);
    AttachDigitizer(path);
    return true;
}

bool ServiceContext::OpenFirstSingleScreen() {
    ScreenOptions options = MakeScreenOptions(1);
    std::unique_ptr<CCvScreen> screen;
    if (OpenFirstCvScreen(Devices(), screen, options) != kScreenOk) {
        return false;
    }
    singleScreen_ = std::move(screen);
    singleScreenOwner_ = std::make_unique<CvScreenDigitizerOwner>(*singleScreen_);
    // With an empty path only a virtual digitizer can be attached, since the physical fallback
    // needs a serial looked up by path.
    AttachDigitizer(u"");
    return true;
}

// Retires the current digitizer, then prefers a virtual one from the pool and falls back to a
// physical digitizer opened by the serial found for path. On a failure the screen is left with no
// new digitizer, and only a log line shows it.
void ServiceContext::AttachDigitizer(const std::u16string& path) {
    std::shared_ptr<IDigitizerDevice> old;
    {
        // The old digitizer is taken out under digitizerLock_ but released and closed outside it,
        // so SingleDigitizer callers are not held up while it closes.
        std::lock_guard<std::mutex> guard(digitizerLock_);
        old = std::move(singleDigitizer_);
        singleDigitizer_.reset();
    }
    if (old) {
        old->ReleaseOwner();
        old->Close();
    }
    std::shared_ptr<IDigitizerDevice> digitizer;
    if (AcquireVirtualDigitizer()) {
        digitizer = SingleDigitizer();
    } else {
        std::u16string serial;
        auto physical = std::make_shared<PhysicalDigitizerDevice>(Devices());
        if (path.empty() || GetDeviceSerialString(Devices(), serial, path) != 0 ||
            physical->OpenBySerial(serial) == DigitizerOpenResult::Failed) {
            GetErrorLog().Log("try to open physical digitizer fail\n");
            return;
        }
        digitizer = physical;
        // Only the physical branch stores the digitizer here; AcquireVirtualDigitizer already
        // stored the virtual one. Both start at 700 by 394 mm.
        digitizer->SetPhysicalSize(kFallbackDigitizerWidthMm, kFallbackDigitizerHeightMm);
        std::lock_guard<std::mutex> guard(digitizerLock_);
        singleDigitizer_ = digitizer;
    }
    // The owner is the singleScreenOwner_ that both open paths create just before calling this.
    digitizer->SetOwner(singleScreenOwner_.get());
    singleScreen_->Output().SetDigitizer(digitizer);
}

// Runs under deviceLock_. If the grid is open the work is handed to the multi-display path;
// otherwise the single screen's callbacks are wired and the stored UI calibration is applied.
// Returns false only when there is no screen; an unset or refused calibration still counts as
// opened.
bool ServiceContext::AfterOpen() {
    std::lock_guard<std::mutex> guard(deviceLock_);
    if (multiDisplayManager_ && multiDisplayManager_->IsOpen()) {
        return AfterMultiDisplayOpen();
    }
    if (!singleScreen_) {
        return false;
    }
    // The screen's interpolated frames reach the touch-out queue with its
    // real frame, in one wake.
    singleScreen_->SetOwnerCallback(
        [](const TouchPointData* point, void* user) {
            if (point != nullptr) static_cast<ServiceContext*>(user)->RoutePoint(*point, false);
        },
        this, [](void* user) { static_cast<ServiceContext*>(user)->FrameRouted(); });
    singleScreen_->SetDeviceInfoCallback(
        [](const DeviceInfoRecord& record, void* user) { OnDeviceInfo(record, user); }, this);

    CalibrationMatrix matrix{};
    std::string path;
    {
        std::lock_guard<std::mutex> settings(settingsLock_);
        ReferencePoints points = DefaultReferencePoints();
        // The config section and file name are read under settingsLock_. The calibration check and
        // the sends run after the lock is released.
        if (const tinyxml2::XMLElement* ui = GetGestureServerHost().Config().Section(ConfigSection::UiConfig)) {
            ReadUiCalibration(*ui, matrix, points);
        }
        path = GetGestureServerHost().Config().FileName();
    }
    // An unset matrix leaves the screen's transform as it is and sends nothing to the app.
    if (IsUnsetCalibration(matrix)) {
        return true;
    }
    if (const CalibrationFault fault = CheckCalibration(matrix); fault != CalibrationFault::None) {
        // Met again at every open of the frame, which is new each time and so
        // uncalibrated; said the first time.
        SayAndLogOnce(RefusedCalibrationNotice(path, fault, NoticeLayout::Line));
        return true;
    }
    // The app is told first. The matrix then goes into the screen's transform, where
    // SingleScreenCalibration reads it back.
    appNotify_.SendCalibration(matrix, CalibrationTextLayout::DeviceOpen);
    singleScreen_->Output().Transform().SetCalibration(matrix);
    return true;
}

// Returns false, with matrix untouched, when no single screen is open.
bool ServiceContext::SingleScreenCalibration(CalibrationMatrix& matrix) {
    std::lock_guard<std::mutex> guard(deviceLock_);
    if (!singleScreen_) {
        return false;
    }
    matrix = singleScreen_->Output().Transform().Calibration();
    return true;
}

void ServiceContext::OnDeviceInfo(const DeviceInfoRecord& record, void* user) {
    if (user != nullptr) {
        static_cast<ServiceContext*>(user)->HandleDeviceInfo(record);
    }
}

// Records the reported serial and size, and looks up any display mode stored for the serial. It
// then sends the layout and reference points to the UI and the record as a GetHardwareProperty
// reply. Finally it hands the size to the grid, or else to the single digitizer.
void ServiceContext::HandleDeviceInfo(const DeviceInfoRecord& record) {
    // The serial field need not end in a null; strnlen keeps the read inside the array when the
    // field is full.
    const std::string serial(record.serial, strnlen(record.serial, sizeof record.serial));
    std::uint16_t width = record.width;
    std::uint16_t height = record.height;
    GetErrorLog().Log("GetDevInfo: X %dmm Y %dmm SN: %s\n", width, height, OutsideText(serial).c_str());
    SetTouchDeviceInfo(serial, width, height);

    bool hasMode = false;
    ScreenDisplayMode mode;
    ReferencePoints points;
    const DevicePlace place = FindDevicePlace(StringToWideString(serial));
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        const auto entry = displayModes_.find(StringToWideString(serial));
        hasMode = entry != displayModes_.end();
        if (hasMode) {
            mode = entry->second;
        }
        // A stored mode brings its own reference points; otherwise the context-wide ones are sent.
        points = hasMode ? mode.referencePoints : referencePoints_;
        // Only a layout-0 device becomes currentSerial_, the serial CloseDevice names in its
        // closed notice.
        if (place.layout == 0) {
            currentSerial_ = serial;
        }
    }
    if (hasMode) {
        SetOutputAreaMode(mode.mouseInput);
    }
    // The mode value is 0 for a device in a layout, else the stored calibration, else 1. For
    // example, layout 2 gives 0 whatever is stored, and layout 0 with nothing stored gives 1.
    const std::int32_t modeValue = place.layout != 0 ? 0 : (hasMode ? mode.calibration : 1);
    UiReplyValues layout{place.layout, modeValue, place.rows, place.columns};
    // Each point is sent as a fraction of 32768, so a point at 16384, 8192 becomes 0.5, 0.25.
    for (const auto& point : points) {
        layout.emplace_back(point.x / 32768.0);
        layout.emplace_back(point.y / 32768.0);
    }
    BroadcastReplyToUi(UiReplyValues{0, layout, serial, static_cast<std::int32_t>(record.version),
                                     static_cast<std::int32_t>(record.extra), place.row, place.column},
                       3);
    // Without a stored mode the output area follows the device's place and is set after the
    // broadcast; a stored mode is applied before it.
    if (!hasMode) {
        SetOutputAreaMode(place.layout == 0 ? kPrimaryScreenMode : kDesktopWideMode);
    }

    DeviceInfoRecord reply = record;
    reply.width = width;
    reply.height = height;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&reply);
    // The struct goes out byte for byte, so its in-memory layout, padding included, is what the
    // receiver gets.
    Reply(MessageBuilder("GetHardwareProperty").Bytes(std::span<const std::uint8_t>(bytes, sizeof reply)).Data());

    // The grid lives as long as the context; its cells are there only while it is open.
    if (multiDisplayManager_ && multiDisplayManager_->SetPhysicalSize(width, height)) {
        return;
    }
    if (const std::shared_ptr<IDigitizerDevice> digitizer = SingleDigitizer()) {
        digitizer->SetPhysicalSize(width, height);
    }
}

// Runs under deviceLock_. It takes the single digitizer out and releases its owner before the
// screen and owner go, then tells the UI and the app. After that it closes the digitizer and any
// open grid. The touch manager is reset once, outside the lock, if anything closed.
void ServiceContext::CloseDevice() {
    std::shared_ptr<IDigitizerDevice> digitizer;
    bool closed = false;
    {
        std::lock_guard<std::mutex> guard(deviceLock_);
        {
            std::lock_guard<std::mutex> pointer(digitizerLock_);
            digitizer = std::move(singleDigitizer_);
            singleDigitizer_.reset();
        }
        // Released before the screen goes: the release reaches back into it.
        if (digitizer) {
            digitizer->ReleaseOwner();
        }
        if (singleScreen_) {
            singleScreen_.reset();
            singleScreenOwner_.reset();
            closed = true;
            // UI reply 1 announces the close. The notice names the serial last recorded by
            // HandleDeviceInfo.
            BroadcastReplyToUi(UiReplyValues{1}, 3);
            std::string serial;
            {
                std::lock_guard<std::mutex> settings(settingsLock_);
                serial = currentSerial_;
            }
            SendDeviceClosedNotice(serial);
        }
        // Closing lifts the contacts the digitizer still shows as down.
        if (digitizer) {
            // This also counts as a close with no screen open, as when a TUIO source's virtual
            // digitizer is the only device.
            digitizer->Close();
            closed = true;
        }
        if (multiDisplayManager_ && multiDisplayManager_->IsOpen()) {
            SendDeviceClosedNotice(WideStringToString(multiDisplayManager_->Serial()));
            multiDisplayManager_->Close();
            closed = true;
        }
    }
    if (closed) {
        ResetTouchManager();
    }
}

}  // namespace KX_MT_Service
