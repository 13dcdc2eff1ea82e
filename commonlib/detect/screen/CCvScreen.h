#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "commonlib/detect/beam/BeamTables.h"
#include "commonlib/detect/beam/FramePath.h"
#include "commonlib/detect/beam/BeamImageGeometry.h"
#include "commonlib/detect/output/DigitizerCalls.h"
#include "commonlib/detect/output/PointOutput.h"
#include "commonlib/detect/output/events/ScreenEvents.h"
#include "commonlib/detect/output/idle/IdleControl.h"
#include "commonlib/detect/screen/DeviceInfoRecord.h"
#include "commonlib/detect/screen/LightSwitches.h"
#include "commonlib/detect/screen/ScreenIdleTarget.h"
#include "commonlib/detect/screen/ScreenOptions.h"
#include "commonlib/detect/screen/ScreenSetup.h"
#include "commonlib/detect/settings/ParserScreenKeys.h"
#include "commonlib/detect/settings/ParserSettings.h"
#include "commonlib/detect/tracker/Blob.h"
#include "commonlib/device/record/UsbMTScreenWithLog.h"
#include "commonlib/event/EventValue.h"

namespace touchlib {
class ScreenTracking;
}

namespace KX_MT_Service {

struct TouchPointData;

// The screen layer's point callback: one record per call, valid during the call.
using OwnerCallback = std::function<void(const TouchPointData* point, void* user)>;
// The blob search and tracking of one frame on the mask the frame path left in
// the beam image; `releaseAll` is set for an empty frame after touches, and
// without `track` blobs are found but neither tracked nor dispatched. Returns
// true when the frame kept blobs.
using TrackStage = std::function<bool(float frameInterval, bool releaseAll, bool track)>;

// A touch frame as a screen: the device object whose frames of blocked beams
// become the touch mask. It configures itself on every hardware property and
// ignores frames until that has succeeded.
class CCvScreen : public UsbMTScreenWithLog, public touchlib::ITouchListener {
public:
    explicit CCvScreen(platform::HidSystem& system, platform::Clock& clock = platform::SystemClock());
    ~CCvScreen() override;

    void OnAxisFrame(const AxisRecord* records, int count) override;
    void OnHardwareProperty(const HardwareProperty& property) override;
    // The tracker's keys as the parser settings of the last property gave them.
    const ParserScreenKeys& TrackerKeys() const { return trackerKeys_; }
    void OnPowerSupplyState(int state) override;
    void OnLightInstability() override;

    // The tracker's touch events: the screen listens to its own tracker and
    // sends each through OnTouchEvent.
    void OnTouchDown(touchlib::BlobTouchEvent event) override;
    void OnTouchUpdate(touchlib::BlobTouchEvent event) override;
    void OnTouchUp(touchlib::BlobTouchEvent event) override;
    // A touch at a point of the image plane (pixel x covers [x, x + 1)); kind 0
    // down, 1 move, 2 up. Runs on the frame thread.
    void OnTouchEvent(std::int32_t id, std::int32_t kind, float x, float y, float w, float h, float dx, float dy);
    // The screen layer's point callback; records arrive framed by a frame
    // begin and a frame end.
    void SetOwnerCallback(OwnerCallback callback, void* user, FrameSentCallback frameSent = {});
    PointOutput& Output() { return output_; }
    // Binds a digitizer (none when empty): its records carry it, and it gets
    // the parser's calibration and inject settings and the physical size, now
    // and at every set-up.
    void SetDigitizer(std::shared_ptr<IDigitizerDevice> digitizer, DigitizerCalls calls);
    ScreenEvents& Events() { return screenEvents_; }
    IdleControl& Idle() { return idle_; }
    // The installed tracker's skip-down-wait flag, for the idle control.
    void SetSkipDownWaitStage(std::function<void(bool)> stage) { idleTarget_.SetSkipDownWaitStage(std::move(stage)); }

    void ProcessFrame(const AxisRecord* records, int count);
    void DetectAndTrack(float frameInterval);
    // The time since the last frame in units of 100 ms.
    float FrameInterval();

    void ApplyScreenOptions(const ScreenOptions& options);
    void SaveHardwareData();
    void StopSaveHardwareData();
    // Captures the next 100 light frames into "<serial>.kxg" in the user's log
    // folder; nothing before the frame is configured or when the folder is refused.
    void StartSerialRawCapture();
    void SetDeviceInfoCallback(DeviceInfoCallback callback, void* user);
    void SetupDetection();
    void SelectFrameStrategies(bool mainAxis, bool frog);

    bool IsConfigured() const { return configured_.load() != 0; }
    bool IsDetectionSetUp() const { return detectionSetUp_; }
    bool IsPropertyKnown() const { return propertyKnown_.load(); }
    int PropertyCount() const { return propertyCount_; }

    // Read on the frame thread, or while no property is due.
    const BeamImageGeometry& Geometry() const { return geometry_; }
    const AxisFilter& Filter() const { return filter_; }
    const BeamTables& Tables() const { return tables_; }
    // The frame stages' images, the frog and retry images among them.
    BeamTables& Tables() { return tables_; }
    const FramePath& Path() const { return path_; }
    // The single-point retry redraws the frame's shots and rebuilds its queues.
    FramePath& Path() { return path_; }
    const DetectionSetup& Detection() const { return detection_; }
    const touchlib::AxisTable& AxisTableX() const { return axisTableX_; }
    const touchlib::AxisTable& AxisTableY() const { return axisTableY_; }
    const ParserSettings::SinglePointOptimize& SinglePoint() const { return singlePointOptimize_; }
    LightSwitches Switches() const;
    float NominalFrameInterval() const;
    bool HardwareDataSaving() const;
    // The path of the hardware-data records being saved, without their extensions; empty when none are.
    std::string HardwareDataBase() const;
    // The events posted since the last call, oldest first.
    std::vector<EventValue> TakeEvents();

    // Installed by the tracker's set-up; without it frames end at the mask.
    TrackStage trackStage;

private:
    void ApplyScreenKeys(const ParserScreenKeys& keys);
    void CopySettings(const ParserSettings& settings);
    // Decides the switches that follow auto scale from the option and the
    // parser's settings and hands them to the device; optionsLock_ held.
    void ApplyAutoScaleSwitches();
    void SendScanRate();
    void CallDeviceInfoCallback();
    // Set-up's digitizer calls: the parser's settings, or the physical size.
    void SendDigitizerSettings();
    void SendDigitizerPhysicalSize();
    void PostEvent(std::int32_t category, std::int32_t code, std::int32_t value);
    void ConfigureOutput(const ParserSettings& settings, const ParserScreenKeys& keys);
    // The raw record and the exception record under the base name.
    void StartHardwareRecords(const std::string& base);

    std::atomic<int> configured_{0};
    bool detectionSetUp_ = false;
    int propertyCount_ = 0;
    std::atomic<bool> propertyKnown_{false};

    BeamImageGeometry geometry_;
    AxisFilter filter_;
    BeamTables tables_;
    FramePath path_{geometry_, filter_, tables_};
    touchlib::AxisTable axisTableX_;
    touchlib::AxisTable axisTableY_;
    DetectionSetup detection_;

    bool frogCapture_ = false;
    std::int32_t frogBlobClassRadius_ = 20;
    bool optimizeEdgeReflection_ = false;
    bool smooth_ = false;
    std::int32_t orientation_ = 0;
    std::int32_t reverse_ = 0;
    std::int32_t dispatchInterpolateCount_ = 0;
    std::int32_t dispatchPeriod_ = 0;
    // Keys that belong to the tracker, kept for its set-up.
    ParserScreenKeys trackerKeys_;
    ParserSettings::SinglePointOptimize singlePointOptimize_;
    ParserSettings::PalmRejector palmRejector_;
    // The digitizer's calls and what they are given; bound on the caller's
    // thread while set-up may run on the frame thread.
    mutable std::mutex digitizerLock_;
    bool digitizerBound_ = false;
    DigitizerCalls digitizerCalls_;
    ParserSettings::DigitizerCalibration digitizerCalibration_;
    ParserSettings::DigitizerInject digitizerInject_;
    std::int32_t digitizerWidth_ = 0;
    std::int32_t digitizerHeight_ = 0;
    std::map<std::string, std::int32_t> appStrategyTable_;
    std::int32_t defaultSmoothAlgorithm_ = 0;

    // Options and what they decide; the caller's thread writes them while the
    // frame thread may run set-up.
    mutable std::mutex optionsLock_;
    bool autoScaleOption_ = true;
    bool autoScaleSetting_ = false;
    bool averageLightSetting_ = false;
    std::int32_t optionFps_ = 0;
    std::int32_t defaultFps_ = 0;
    bool appStrategyEnabled_ = false;
    AppNameCallback appNameCallback_ = nullptr;
    float nominalFrameInterval_ = 1000.0f / 60;
    LightSwitches switches_;
    bool hardwareDataSaving_ = false;
    std::string hardwareDataBase_;  // the records' time-stamp name in the log folder
    std::string recordingBase_;  // the base the running records were started on
    DeviceInfoCallback deviceInfoCallback_;
    void* deviceInfoUser_ = nullptr;

    platform::Clock& clock_;
    std::uint16_t lastDeviceTime_ = 0;
    float frameInterval_ = 0;
    std::int32_t axisFrameCount_ = 0;

    std::mutex eventsLock_;
    std::vector<EventValue> events_;
    ScreenEvents screenEvents_;
    PointOutput output_{clock_};
    ScreenIdleTarget idleTarget_{*this};
    IdleControl idle_{idleTarget_, clock_};
};

// CCvScreen adds nothing; it is the type the factories make.
// The screen the factories open: it tracks its own touches and sends them
// through its point output.
class CTCvScreen final : public CCvScreen {
public:
    explicit CTCvScreen(platform::HidSystem& system, platform::Clock& clock = platform::SystemClock());
    ~CTCvScreen() override;

private:
    std::shared_ptr<touchlib::ScreenTracking> tracking_;
};

}  // namespace KX_MT_Service
