/*
 * Runs one touch screen device. It turns the device's hardware property into geometry, beam tables
 * and detection settings, then sends each axis frame through the path, the track stage and the
 * point output. OnHardwareProperty is the setup step: it loads the parser settings, computes sizes
 * and tables, configures the output and only at the end marks the screen configured. optionsLock_
 * guards the options, switches, frame interval, recording names and the device-info callback;
 * digitizerLock_ guards the digitizer binding and its values; eventsLock_ guards the posted
 * events. The destructor takes things down in the order its comments give.
 */
#include "commonlib/detect/screen/CCvScreen.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "commonlib/detect/settings/ParserSettingsReader.h"
#include "commonlib/log/ErrorLog.h"
#include "commonlib/log/StateFolder.h"
#include "commonlib/text/StringHelpers.h"

namespace KX_MT_Service {
namespace {

// The record kinds swept from the log folder. StartHardwareRecords names its raw record with the
// first extension, and StartSerialRawCapture names its capture with the second.
constexpr const char* kHardwareDataExtensions[] = {".data.gz", ".kxg", ".exc.gz"};

}  // namespace

CCvScreen::CCvScreen(platform::HidSystem& system, platform::Clock& clock) : UsbMTScreenWithLog(system, clock), clock_(clock) {}

CCvScreen::~CCvScreen() {
    // The idle thread calls the device and the tracker.
    idle_.Stop();
    // Cleared first, so StartSerialRawCapture opens no record while the device is closing.
    configured_ = 0;
    // Stops the device's threads: no frame or property reaches the parts below
    // once it returns.
    Close();
    // The track stage reports its touches up as it goes, while the point
    // output is still here; then a frame that has begun is closed, and the
    // dispatcher sends what it holds and is joined before anything it sends
    // through goes away.
    trackStage = nullptr;
    output_.EndFrame();
    output_.StopDispatcher();
    // The queued screen events are drained and the beam images released only once nothing sends
    // through the output.
    screenEvents_.DrainScreenEvents();
    tables_.ReleaseImages();
    detectionSetUp_ = false;
}

// Builds the beam images and frame strategies once; later calls return at once. A failed image
// build is logged but still counts as set up.
void CCvScreen::SetupDetection() {
    if (detectionSetUp_) {
        return;
    }
    if (!tables_.CreateImages(geometry_, singlePointOptimize_.use)) {
        GetErrorLog().LogError("beam images of %dx%d not created\n", geometry_.imageWidth, geometry_.imageHeight);
    }
    SelectFrameStrategies(path_.mainAxisParse, frogCapture_);
    detectionSetUp_ = true;
}

void CCvScreen::SelectFrameStrategies(bool mainAxis, bool frog) {
    path_.SelectFrameStrategies(mainAxis, frog);
}

LightSwitches CCvScreen::Switches() const {
    std::lock_guard<std::mutex> guard(optionsLock_);
    return switches_;
}

float CCvScreen::NominalFrameInterval() const {
    std::lock_guard<std::mutex> guard(optionsLock_);
    return nominalFrameInterval_;
}

bool CCvScreen::HardwareDataSaving() const {
    std::lock_guard<std::mutex> guard(optionsLock_);
    return hardwareDataSaving_;
}

std::string CCvScreen::HardwareDataBase() const {
    std::lock_guard<std::mutex> guard(optionsLock_);
    // An empty base means no recording and yields an empty path, not the bare folder.
    return hardwareDataBase_.empty() ? std::string() : StateFolderPath(kLogFolder) + "/" + hardwareDataBase_;
}

std::vector<EventValue> CCvScreen::TakeEvents() {
    std::lock_guard<std::mutex> guard(eventsLock_);
    // Takes the queued events and empties the queue in one locked step, so no event posted
    // meanwhile is lost or taken twice.
    return std::exchange(events_, {});
}

void CCvScreen::PostEvent(std::int32_t category, std::int32_t code, std::int32_t value) {
    // The event is made outside eventsLock_, which then guards only the push.
    EventValue event = screenEvents_.PostPropertyEvent(category, code, value);
    std::lock_guard<std::mutex> guard(eventsLock_);
    events_.push_back(std::move(event));
}

// A positive option fps wins. A negative one falls back to the settings' default when that is
// positive. Zero, or a negative option with no default, sends nothing and keeps the old interval.
// For example, 125 fps gives a nominal interval of 1000 / 125 = 8.
void CCvScreen::SendScanRate() {
    int fps = 0;
    {
        std::lock_guard<std::mutex> guard(optionsLock_);
        if (optionFps_ > 0) {
            fps = optionFps_;
        } else if (optionFps_ < 0 && defaultFps_ > 0) {
            fps = defaultFps_;
        }
        if (fps > 0) {
            nominalFrameInterval_ = 1000.0f / static_cast<float>(fps);
        }
    }
    if (fps > 0) {
        // Sent outside optionsLock_.
        SetScanInterval(fps);
    }
}

void CCvScreen::ApplyScreenOptions(const ScreenOptions& options) {
    // Saving is started only when it is off, so a repeated option keeps the current base name and
    // files.
    if (options.saveHardwareData != 0) {
        if (!HardwareDataSaving()) {
            SaveHardwareData();
        }
    } else {
        StopSaveHardwareData();
    }
    {
        std::lock_guard<std::mutex> guard(optionsLock_);
        autoScaleOption_ = options.autoScale != 0;
        // ApplyAutoScaleSwitches needs optionsLock_ held, as it is here.
        ApplyAutoScaleSwitches();
        optionFps_ = options.fps;
        // A negative appStrategy leaves the strategy switch and its callback as they were.
        if (options.appStrategy >= 0) {
            appStrategyEnabled_ = options.appStrategy != 0;
            appNameCallback_ = options.appNameCallback;
        }
    }
    // Before configuration, OnHardwareProperty sends the rate itself after loading defaultFps_.
    if (IsConfigured()) {
        SendScanRate();
    }
}

void CCvScreen::SaveHardwareData() {
    // The user's log folder; a refused one is said once and nothing is recorded.
    platform::FolderProblem problem;
    std::optional<platform::ConfinedFolder> folder =
        OpenStateFolder(kLogFolder, platform::ConfinedFolder::Make::No, &problem);
    const bool existed = folder.has_value();
    // Only a missing folder is made; the second open's problem replaces the first's.
    if (problem.kind == platform::FolderProblem::Kind::Missing) {
        folder = OpenStateFolder(kLogFolder, platform::ConfinedFolder::Make::Yes, &problem);
    }
    // A refused folder ends here with saving left off.
    if (problem.kind == platform::FolderProblem::Kind::Refused) return;
    const std::string path = StateFolderPath(kLogFolder);
    // Old records are swept only from a folder that already existed.
    if (existed) {
        for (const char* extension : kHardwareDataExtensions) {
            GetErrorLog().RemoveOldLogs(extension, *folder);
        }
    } else if (problem.error == ENOENT) {
        GetErrorLog().LogError("Fail to CreateDirectory:%s when SaveHardwareData, path not found\n", path.c_str());
    } else if (problem.error != 0) {
        GetErrorLog().LogError("Fail to CreateDirectory:%s when SaveHardwareData.\n Error message:%s\n", path.c_str(),
                               ErrorLogImpl::FormatSystemError(problem.error).c_str());
    }
    // A new timestamped name for each call, so each start of saving gets its own files.
    const std::string base = MakeTimeStampName();
    {
        std::lock_guard<std::mutex> guard(optionsLock_);
        hardwareDataBase_ = base;
        hardwareDataSaving_ = true;
    }
    // Before the property is known the records start when it arrives.
    if (propertyKnown_) {
        StartHardwareRecords(base);
    }
}

void CCvScreen::StartHardwareRecords(const std::string& base) {
    {
        // A property that arrives again must not start the same file afresh.
        std::lock_guard<std::mutex> guard(optionsLock_);
        if (recordingBase_ == base) return;
        recordingBase_ = base;
    }
    // Opened afresh here and made if it is gone.
    const std::optional<platform::ConfinedFolder> folder =
        OpenStateFolder(kLogFolder, platform::ConfinedFolder::Make::Yes);
    if (!folder) return;
    StartRawRecord(*folder, base + ".data.gz");
    StartExceptionRecord(*folder, base);
}

void CCvScreen::StartSerialRawCapture() {
    // Only a configured screen starts a capture.
    if (configured_.load() == 0) {
        return;
    }
    std::optional<platform::ConfinedFolder> folder = OpenStateFolder(kLogFolder, platform::ConfinedFolder::Make::Yes);
    if (!folder) return;
    // The serial, passed through FileNameFromOutside, names the capture file, with .kxg added.
    StartRecordRawData(std::move(*folder), FileNameFromOutside(WideStringToString(Serial())) + ".kxg");
}

// Records stop before the names are cleared. Clearing recordingBase_ lets StartHardwareRecords
// start files for any later base.
void CCvScreen::StopSaveHardwareData() {
    StopRawRecord();
    StopExceptionRecord();
    {
        std::lock_guard<std::mutex> guard(optionsLock_);
        hardwareDataSaving_ = false;
        hardwareDataBase_.clear();
        recordingBase_.clear();
    }
    // Only the user's own folder is swept.
    if (const std::optional<platform::ConfinedFolder> folder =
            OpenStateFolder(kLogFolder, platform::ConfinedFolder::Make::No)) {
        for (const char* extension : kHardwareDataExtensions) {
            GetErrorLog().RemoveOldLogs(extension, *folder);
        }
    }
}

void CCvScreen::SetDeviceInfoCallback(DeviceInfoCallback callback, void* user) {
    {
        std::lock_guard<std::mutex> guard(optionsLock_);
        deviceInfoCallback_ = std::move(callback);
        deviceInfoUser_ = user;
    }
    // Once the property is known, a callback set late is called at once; before that,
    // OnHardwareProperty calls it.
    if (propertyKnown_) {
        CallDeviceInfoCallback();
    }
}

// The callback and its user pointer are copied under the lock and called outside it, so the
// callback can call methods that take optionsLock_.
void CCvScreen::CallDeviceInfoCallback() {
    DeviceInfoCallback callback;
    void* user = nullptr;
    {
        std::lock_guard<std::mutex> guard(optionsLock_);
        callback = deviceInfoCallback_;
        user = deviceInfoUser_;
    }
    if (!callback) {
        return;
    }
    // The physical sizes are narrowed to 16 bits for the record.
    const DeviceInfoRecord record =
        MakeDeviceInfoRecord(static_cast<std::uint16_t>(geometry_.physicalWidth),
                             static_cast<std::uint16_t>(geometry_.physicalHeight), PropertySerial(Property()),
                             FirmwareVersion(), BuildNumber(), 0);
    callback(record, user);
}

// Each key present overwrites its field; an absent key leaves the current value, so keys from an
// earlier property stay unless named again.
void CCvScreen::ApplyScreenKeys(const ParserScreenKeys& keys) {
    const auto take = [](const auto& source, auto& field) {
        if (source) {
            field = *source;
        }
    };
    take(keys.smooth, smooth_);
    take(keys.orientation, orientation_);
    take(keys.reverse, reverse_);
    take(keys.frogCapture, frogCapture_);
    take(keys.minCoverAxisCount, path_.minCoverAxisCount);
    take(keys.frogBlobClassRadius, frogBlobClassRadius_);
    take(keys.minAxisCount, filter_.minAxisCount);
    take(keys.useAcceptRange, filter_.useAcceptRange);
    if (keys.acceptRange) {
        filter_.acceptRangeXMin = keys.acceptRange->xMin;
        filter_.acceptRangeXMax = keys.acceptRange->xMax;
        filter_.acceptRangeYMin = keys.acceptRange->yMin;
        filter_.acceptRangeYMax = keys.acceptRange->yMax;
    }
    take(keys.xAll, filter_.xAll);
    take(keys.yAll, filter_.yAll);
    take(keys.xOnlyMain, filter_.xOnlyMain);
    take(keys.yOnlyMain, filter_.yOnlyMain);
    take(keys.dispatchInterpolateCount, dispatchInterpolateCount_);
    take(keys.dispatchPeriod, dispatchPeriod_);
    take(keys.optimizeEdgeReflection, optimizeEdgeReflection_);
    // keep stores the optional itself, not its value, so the tracker keys stay optional.
    const auto keep = [](const auto& source, auto& field) {
        if (source) {
            field = source;
        }
    };
    keep(keys.upWaitFrameCount, trackerKeys_.upWaitFrameCount);
    keep(keys.maxLengthWidthRatio, trackerKeys_.maxLengthWidthRatio);
    keep(keys.blobBoxAlgorithm, trackerKeys_.blobBoxAlgorithm);
    keep(keys.frogBlobLimit, trackerKeys_.frogBlobLimit);
}

void CCvScreen::CopySettings(const ParserSettings& s) {
    palmRejector_ = s.palm_rejector;
    {
        std::lock_guard<std::mutex> guard(digitizerLock_);
        digitizerCalibration_ = s.digitizer_calibration;
        digitizerInject_ = s.digitizer_inject;
    }
    // Sent after the values change and outside digitizerLock_, which SendDigitizerSettings takes
    // itself.
    SendDigitizerSettings();
    appStrategyTable_ = s.strategy_on_application;
    defaultSmoothAlgorithm_ = s.smooth.algorithm;
    dispatchInterpolateCount_ = s.interpolate_count;
    // The remaining fields are written under optionsLock_, held to the end of the method, which
    // ApplyAutoScaleSwitches needs.
    std::lock_guard<std::mutex> guard(optionsLock_);
    defaultFps_ = s.default_fps;
    autoScaleSetting_ = s.auto_scale;
    averageLightSetting_ = s.average_environment_light;
    ApplyAutoScaleSwitches();
}

// Must run with optionsLock_ held; both callers hold it.
void CCvScreen::ApplyAutoScaleSwitches() {
    DecideAutoScaleSwitches(switches_, autoScaleOption_, autoScaleSetting_, averageLightSetting_);
    // The skip count first, so that the frames it drops are the first ones
    // the bulk threads would take under the new switches.
    SetLightFrameSkip(switches_.skipCount);
    SetAutoScale(switches_.autoScale);
    SetEnvironmentLight(switches_.environmentLight);
}

void CCvScreen::OnHardwareProperty(const HardwareProperty& p) {
    // Counts properties, so only the first incomplete one asks the device for a repeat.
    ++propertyCount_;
    const std::string serial = PropertySerial(p);
    GetErrorLog().Log(" firmware info:%4x,%4x\n", FirmwareVersion(), BuildNumber());
    GetErrorLog().Log(" hardware property:\n\tAxisCnt[%d,%d],length[%d,%d],LedCnt[%d,%d],MaxPointCnt[%d,%d],"
                      "Resolution[%d,%d],SN[%s]\n",
                      p.axisCntX, p.axisCntY, p.lengthX, p.lengthY, p.ledCntX, p.ledCntY, p.maxPointCntX,
                      p.maxPointCntY, p.resolutionX, p.resolutionY, serial.c_str());
    // Read under the lock and used outside it, for logging and for starting records.
    bool infoHandler = false;
    std::string recordBase;
    {
        std::lock_guard<std::mutex> guard(optionsLock_);
        infoHandler = static_cast<bool>(deviceInfoCallback_);
        recordBase = hardwareDataBase_;
    }
    GetErrorLog().Log("\tReverse[%d,%d],RMarginLength[%d,%d],EMarginLength[%d,%d],Offset[%d,%d]\n\t0x%x\n\n",
                      p.reverseX, p.reverseY, p.rMarginLengthX, p.rMarginLengthY, p.eMarginLengthX,
                      p.eMarginLengthY, p.offsetX, p.offsetY, infoHandler ? 1u : 0u);
    // Recording asked for before the property arrived starts now; StartHardwareRecords skips a
    // base it has already started.
    if (!recordBase.empty()) {
        StartHardwareRecords(recordBase);
    }

    // A property with no LEDs or no axes on a side is incomplete. Only the first such property
    // asks the device to read it again, and the setup is left as it was.
    if (p.ledCntX == 0 || p.ledCntY == 0 || p.axisCntX == 0 || p.axisCntY == 0) {
        if (propertyCount_ < 2) {
            ReadProperty();
        }
        return;
    }
    // Too many axes are refused before the serial is stored or any setting is loaded.
    if (p.axisCntX > kMaxAxisRecords || p.axisCntY > kMaxAxisRecords) {
        GetErrorLog().LogError("hardware property with %d,%d axes refused\n", p.axisCntX, p.axisCntY);
        return;
    }
    const FrameModel model{FirmwareVersion(), BuildNumber(), IsLedGeometryModel(), IsModel07(), HasFrameTimestamp()};
    screenEvents_.SetSerial(StringToWideString(serial));
    // Firmware goes in the high 16 bits and build in the low ones; for example, firmware 0x12 and
    // build 0x34 give 0x120034.
    PostEvent(4, 0, static_cast<std::int32_t>(static_cast<std::uint32_t>(model.firmware) << 16 | model.build));

    // Marks the screen unconfigured for the rest of setup; each early return below leaves it so.
    configured_ = 0;
    ParserSettings settings;
    ParserScreenKeys keys;
    LoadParserSettings(settings, "parsercfg.xml", keys, serial);
    ApplyScreenKeys(keys);
    CopySettings(settings);
    // Sent again now that defaultFps_ comes from the new settings.
    SendScanRate();

    std::string why;
    if (!ComputePhysicalSize(p, model, settings, geometry_, why)) {
        GetErrorLog().LogError("hardware property not usable: %s\n", why.c_str());
        return;
    }
    // Set before the image geometry, so a failure there still lets a late device-info callback and
    // SaveHardwareData go ahead.
    propertyKnown_ = true;
    CallDeviceInfoCallback();
    {
        std::lock_guard<std::mutex> guard(digitizerLock_);
        digitizerWidth_ = geometry_.physicalWidth;
        digitizerHeight_ = geometry_.physicalHeight;
    }
    SendDigitizerPhysicalSize();
    if (!ComputeImageGeometry(p, model, settings, geometry_, why)) {
        GetErrorLog().LogError("hardware property not usable: %s\n", why.c_str());
        return;
    }
    if (model.ledGeometry) {
        // The conversions read geometry_ through this pointer at each call, so they follow later
        // changes to it.
        tables_.beamToLineX = [this](int d, int f, int e, int r) { return BeamLineXByLed(geometry_, d, f, e, r); };
        tables_.beamToLineY = [this](int d, int f, int e, int r) { return BeamLineYByLed(geometry_, d, f, e, r); };
    } else {
        tables_.beamToLineX = [this](int d, int f, int e, int r) {
            return BeamLineXByResolution(geometry_, d, f, e, r);
        };
        tables_.beamToLineY = [this](int d, int f, int e, int r) {
            return BeamLineYByResolution(geometry_, d, f, e, r);
        };
    }
    path_.SelectIntervalConversions(model.ledGeometry);
    path_.mainAxisParse = settings.parse_with_main_axis.use;

    // Each side needs a centre direction while its tables are built.
    const std::uint16_t axesX = geometry_.axisCountX;
    const std::uint16_t axesY = geometry_.axisCountY;
    // An even count loses one so that one direction is the centre, for example 8 becomes 7; odd
    // counts stay.
    geometry_.axisCountX = static_cast<std::uint16_t>(axesX - (axesX % 2 == 0 ? 1 : 0));
    geometry_.axisCountY = static_cast<std::uint16_t>(axesY - (axesY % 2 == 0 ? 1 : 0));
    // Every exit after this point must put the counts back; the two failing paths and the normal
    // path below each call this.
    const auto restoreCounts = [&] {
        geometry_.axisCountX = axesX;
        geometry_.axisCountY = axesY;
    };
    tables_.SetupAxisAcceptRanges(geometry_, filter_, model.model07);
    path_.model07 = model.model07;

    singlePointOptimize_ = settings.single_point_optimize;
    // An all-axes filter drops the minimum axis count to 0, and a main-only filter caps it at 1.
    if (singlePointOptimize_.use) {
        if (filter_.xAll) singlePointOptimize_.min_x_axis_count = 0;
        if (filter_.yAll) singlePointOptimize_.min_y_axis_count = 0;
        if (filter_.xOnlyMain) singlePointOptimize_.min_x_axis_count = std::min(singlePointOptimize_.min_x_axis_count, 1);
        if (filter_.yOnlyMain) singlePointOptimize_.min_y_axis_count = std::min(singlePointOptimize_.min_y_axis_count, 1);
    }

    // The old images go before images of the new size are made.
    tables_.ReleaseImages();
    if (!tables_.CreateImages(geometry_, singlePointOptimize_.use)) {
        GetErrorLog().LogError("beam images of %dx%d not created\n", geometry_.imageWidth, geometry_.imageHeight);
        restoreCounts();
        return;
    }
    SelectFrameStrategies(path_.mainAxisParse, frogCapture_);
    {
        std::lock_guard<std::mutex> guard(optionsLock_);
        switches_.edgeReflection = optimizeEdgeReflection_;
        SetEdgeReflection(switches_.edgeReflection);
    }
    // Cleared so that a failed build does not leave the last property's tables.
    axisTableX_ = {};
    axisTableY_ = {};
    if (!tables_.BuildLineTables(geometry_, filter_, path_.mainAxisParse, axisTableX_, axisTableY_)) {
        GetErrorLog().LogError("scan directions of the hardware property leave the beam image\n");
        restoreCounts();
        return;
    }
    restoreCounts();

    // Uses the restored counts and the nominal interval set by SendScanRate above.
    detection_ = ComputeDetectionSetup(p, model, settings, frogBlobClassRadius_, geometry_, NominalFrameInterval());
    path_.mainAxisMergeDistance = detection_.mainAxisMergeDistance;
    path_.drawnIntervalsX = path_.drawnIntervalsY = 0;
    ConfigureOutput(settings, keys);
    idle_.Start(settings.idle_state);
    // Set last, after the output is configured and the idle thread has started.
    configured_ = 1;
}

void CCvScreen::ConfigureOutput(const ParserSettings& settings, const ParserScreenKeys& keys) {
    OutputArea area;
    area.ledAreaLeft = geometry_.ledAreaLeft;
    area.ledAreaTop = geometry_.ledAreaTop;
    area.ledAreaWidth = geometry_.ledAreaWidth;
    area.ledAreaHeight = geometry_.ledAreaHeight;
    area.bezelLeft = geometry_.bezelLeft;
    area.bezelTop = geometry_.bezelTop;
    area.bezelWidthSum = geometry_.bezelWidthSum;
    area.bezelHeightSum = geometry_.bezelHeightSum;
    output_.SetArea(area);
    output_.Transform().SetReverse(reverse_);
    output_.Transform().SetOrientation(orientation_);
    output_.SetSmooth(smooth_);
    // The smoother gets the derived detection settings, not the raw file settings.
    output_.Smoother().ConfigureSmoother(detection_.smooth);
    output_.Averager().Configure(settings.width_height_smooth.use, settings.width_height_smooth.average_count);
    output_.AntiJitter().Configure(detection_.antiJitter);
    output_.SetInterpolateCount(settings.interpolate_count);
    bool strategyOn = false;
    AppNameCallback appName = nullptr;
    {
        std::lock_guard<std::mutex> guard(optionsLock_);
        strategyOn = appStrategyEnabled_;
        appName = appNameCallback_;
    }
    // The application callback takes no point, so the wrapper drops the coordinates. A null
    // callback leaves nameCallback empty, and the strategy then asks nothing.
    ApplicationNameCallback nameCallback;
    if (appName != nullptr) {
        nameCallback = [appName](std::int32_t, std::int32_t) { return appName(); };
    }
    // Configure also sends the default algorithm to the smoother through the change callback, when
    // it differs from the current one.
    output_.Strategy().Configure(strategyOn, std::move(nameCallback), appStrategyTable_, defaultSmoothAlgorithm_);
    // A period of 0 or less leaves the dispatcher off. The interpolate count comes from the screen
    // key, or 0 without it, not from the settings.
    if (dispatchPeriod_ > 0) {
        output_.StartDispatcher(dispatchPeriod_, keys.dispatchInterpolateCount.value_or(0));
    }
}

void CCvScreen::OnTouchEvent(std::int32_t id, std::int32_t kind, float x, float y, float w, float h, float dx,
                             float dy) {
    output_.OnTouchEvent(id, kind, x, y, w, h, dx, dy);
}

// The tracker's positions are pixel indices, and a pixel's index names its
// near edge: the touch lies at the pixel's centre, half a pixel on.
void CCvScreen::OnTouchDown(touchlib::BlobTouchEvent e) {
    OnTouchEvent(e.id, 0, e.x + kPixelCentre, e.y + kPixelCentre, e.width, e.height, e.dx, e.dy);
}

void CCvScreen::OnTouchUpdate(touchlib::BlobTouchEvent e) {
    OnTouchEvent(e.id, 1, e.x + kPixelCentre, e.y + kPixelCentre, e.width, e.height, e.dx, e.dy);
}

void CCvScreen::OnTouchUp(touchlib::BlobTouchEvent e) {
    OnTouchEvent(e.id, 2, e.x + kPixelCentre, e.y + kPixelCentre, e.width, e.height, e.dx, e.dy);
}

void CCvScreen::SetOwnerCallback(OwnerCallback callback, void* user, FrameSentCallback frameSent) {
    output_.SetOwner(std::move(callback), user, std::move(frameSent));
}

void CCvScreen::SetDigitizer(std::shared_ptr<IDigitizerDevice> digitizer, DigitizerCalls calls) {
    {
        std::lock_guard<std::mutex> guard(digitizerLock_);
        digitizerBound_ = digitizer != nullptr;
        // A null digitizer clears the calls, so the senders below do nothing; a bound one gets
        // settings and size at once.
        digitizerCalls_ = digitizerBound_ ? std::move(calls) : DigitizerCalls{};
    }
    output_.SetDigitizer(std::move(digitizer));
    SendDigitizerSettings();
    SendDigitizerPhysicalSize();
}

void CCvScreen::SendDigitizerSettings() {
    std::lock_guard<std::mutex> guard(digitizerLock_);
    if (!digitizerBound_) {
        return;
    }
    // Calibration is sent only when enabled and a setter exists; injection is sent either way,
    // with its use flag.
    if (digitizerCalibration_.use && digitizerCalls_.setCalibration) {
        digitizerCalls_.setCalibration(digitizerCalibration_.param, ParserSettings::kDigitizerParamCount);
    }
    if (digitizerCalls_.setInject) {
        digitizerCalls_.setInject(digitizerInject_.use, digitizerInject_.port);
    }
}

void CCvScreen::SendDigitizerPhysicalSize() {
    std::lock_guard<std::mutex> guard(digitizerLock_);
    if (digitizerBound_ && digitizerCalls_.setPhysicalSize) {
        digitizerCalls_.setPhysicalSize(digitizerWidth_, digitizerHeight_);
    }
}

void CCvScreen::OnPowerSupplyState(int state) {
    screenEvents_.OnPowerSupplyState(state);
}

void CCvScreen::OnLightInstability() {
    screenEvents_.OnLightInstability();
}

void CCvScreen::OnAxisFrame(const AxisRecord* records, int count) {
    // Frames before configuration, and null or empty ones, are dropped; then path, detection and
    // tracking run in that order.
    if (!IsConfigured() || records == nullptr || count <= 0) {
        return;
    }
    path_.BeginFrame();
    ProcessFrame(records, count);
    frameInterval_ = FrameInterval();
    DetectAndTrack(frameInterval_);
    ++axisFrameCount_;
}

void CCvScreen::ProcessFrame(const AxisRecord* records, int count) {
    path_.ProcessFrame(records, count);
}

void CCvScreen::DetectAndTrack(float frameInterval) {
    const bool drewNothing = path_.drawnIntervalsX + path_.drawnIntervalsY == 0;
    // Skipped only when this frame and the previous one both drew nothing, so the first empty
    // frame after a drawn one still runs.
    if (drewNothing && path_.previousDrawnIntervalsX + path_.previousDrawnIntervalsY == 0) {
        return;
    }
    if (trackStage) {
        // Interval and time are set before the track stage runs, so the points it sends carry
        // them; EndFrame then closes the frame.
        output_.SetFrameInterval(frameInterval);
        output_.SetFrameTime(static_cast<std::uint32_t>(clock_.NowMs()));
        const bool blobs = trackStage(frameInterval, drewNothing, idle_.FrameIsTracked());
        output_.EndFrame();
        if (blobs) {
            idle_.OnBlobsFound();
        }
    }
}

float CCvScreen::FrameInterval() {
    // Both the reading and the difference are cut to 16 bits, so a clock that wraps past 65535
    // still gives the right gap. The result never drops below the nominal interval. For example,
    // 30 elapsed with a nominal of 8 gives 0.3, and 5 elapsed gives 8, so 0.08.
    const auto now = static_cast<std::uint16_t>(clock_.NowMs());
    float d = static_cast<std::uint16_t>(now - lastDeviceTime_);
    lastDeviceTime_ = now;
    const float nominal = NominalFrameInterval();
    d = std::max(d, nominal);
    if (d < 0.0001f) {
        d = nominal;
    }
    return d / 100;
}

}  // namespace KX_MT_Service
