/*
 * Runs the service context's life. StartServers loads configuration and starts the TUIO,
 * composite, grid and point threads; OpenDevicesAtStart opens the first kind of screen that
 * succeeds; ShutdownService stops everything in a fixed order. Shared state is split across locks:
 * settingsLock_ guards the settings, corner order, display modes, reference points and several
 * configuration reads; edgeLock_ the edge options; digitizerLock_ the single digitizer;
 * devicesLock_ the HID system; deviceLock_ grid and single-screen opening; compositeLock_ the
 * composite. Accessors return copies under their lock, so callers never hold it.
 */
#include "service/core/ServiceContext.h"

#include <cerrno>
#include <cstring>

#include <tinyxml2.h>

#include "commonlib/device/OpenHidSystem.h"
#include "commonlib/event/EventBuilder.h"
#include "commonlib/log/ErrorLog.h"
#include "commonlib/log/OnceNotice.h"
#include "commonlib/system/ScreenGeometry.h"
#include "commonlib/config/ConfigValues.h"
#include "service/config/TuioSettings.h"
#include "service/facade/ConfigStores.h"
#include "service/facade/GestureServerHost.h"
#include "service/facade/ServiceFacade.h"
#include "platform/digitizer/VirtualDigitizerHidSystem.h"
#include "service/gesture/manager/TouchManagerInstance.h"
#include "service/input/translator/HeldInputs.h"

namespace KX_MT_Service {

namespace {

// Slot of the k-th measured calibration corner, by display rotation.
// Output area mode of the mouse output spanning every display.
constexpr std::int32_t kWholeDesktopMode = 0;

// The row is chosen by a rotation of 0 to 3, and each row orders the four slots; for example,
// rotation 1 yields {2, 0, 3, 1}.
constexpr std::array<std::array<std::int32_t, 4>, 4> kCornerOrders{{
    {0, 1, 2, 3},
    {2, 0, 3, 1},
    {3, 2, 1, 0},
    {1, 3, 0, 2},
}};


// True only when the section exists, carries the attribute and its text equals "true" ignoring
// case; anything else, a missing section included, gives false.
bool SectionFlag(ConfigSection section, const char* attribute) {
    const tinyxml2::XMLElement* element = GetGestureServerHost().Config().Section(section);
    const char* text = element != nullptr ? element->Attribute(attribute) : nullptr;
    return text != nullptr && EqualsIgnoreCase(text, "true");
}

}  // namespace

ServiceSettings ServiceContext::Settings() const {
    std::lock_guard<std::mutex> guard(settingsLock_);
    return settings_;
}

void ServiceContext::SetSettings(const ServiceSettings& settings) {
    std::lock_guard<std::mutex> guard(settingsLock_);
    settings_ = settings;
}

std::array<std::int32_t, 4> ServiceContext::CornerOrder() const {
    std::lock_guard<std::mutex> guard(settingsLock_);
    return cornerOrder_;
}

EdgeOptimizationOptions ServiceContext::EdgeOptions() const {
    std::lock_guard<std::mutex> guard(edgeLock_);
    return edgeOptions_;
}

std::shared_ptr<IDigitizerDevice> ServiceContext::SingleDigitizer() const {
    std::lock_guard<std::mutex> guard(digitizerLock_);
    return singleDigitizer_;
}

// Uses the location StartServers stored; before that, the current user's location.
std::string ServiceContext::ConfigText() const {
    return (configFile_ ? *configFile_ : ConfigFileLocation::ForThisUser()).Read().text;
}

// Built once on first use: the frame HID system, then the virtual digitizer system wrapping it
// with its sinks, then the pool over that; later calls return the same object. No sinks plus a
// problem text gives a one-time notice, while no sinks and no problem is silent.
platform::HidSystem& ServiceContext::Devices() {
    std::lock_guard<std::mutex> guard(devicesLock_);
    if (!hidSystem_) {
        frameSystem_ = OpenHidSystem();
        std::string problem;
        const auto sinks =
            platform::MakeVirtualDigitizerSinks(platform::VirtualDigitizerSettingsFromEnvironment(), problem);
        if (sinks.empty() && !problem.empty()) {
            SayAndLogOnce("no virtual digitizer: " + problem);
        }
        hidSystem_ = std::make_unique<platform::VirtualDigitizerHidSystem>(*frameSystem_, sinks);
        digitizerPool_ = std::make_unique<VirtualDigitizerPool>(*hidSystem_);
    }
    return *hidSystem_;
}

// Returns -1 when the gesture server fails to initialise, -2 when a point thread fails to start,
// and 0 otherwise. TUIO settings come from the file and then the built-in text; if both fail, the
// outputs still start with whatever tuio holds.
int ServiceContext::StartServers(const std::string& builtInText, const ConfigFileLocation& configFile) {
    configFile_ = configFile;
    GetEventBuilder().AddHook(this);
    hookRegistered_ = true;

    // Installed before the configuration is loaded, as loading may make the
    // server listen and a client's first command must not be lost.
    if (IGestureWindowServer* server = GetGestureServerHost().Server()) {
        server->SetApplicationChangedHook([this](const std::string& application) { OnApplicationChanged(application); });
        server->SetUiCommandHook([this](ClientSocket client, std::int32_t command, const UiArguments& arguments) {
            OnUiCommand(client, command, arguments);
        });
    }
    if (InitGestureServer(builtInText, configFile) != 0) {
        GetErrorLog().LogError("fail to init mt server\n");
        return -1;
    }

    TuioOptions tuio;
    if (LoadTuioSettings(configFile.Read().text, tuio) != 0 && LoadTuioSettings(builtInText, tuio) != 0) {
        GetErrorLog().LogError("fail to load tuio configuration\n");
    }
    StartTuioOutputs(tuio);
    StartCompositeScreen();

    std::map<std::u16string, ScreenDisplayMode> modes;
    // A failed load is logged, and the service goes on with whatever modes were loaded.
    if (!GetGestureServerHost().Config().LoadDisplayModes(modes)) {
        GetErrorLog().LogError("fail to get display mode config.\n");
    }
    ReferencePoints points = DefaultReferencePoints();
    GetReferencePoints(points);

    appNotify_.Open(kAppNotifyClientChannel, kAppNotifyServerChannel);
    appNotify_.SendCloseDevice();

    const std::int32_t bound = SectionFlag(ConfigSection::CoordinateOption, "bound_with_display") ? 1 : 0;
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        displayModes_ = std::move(modes);
        referencePoints_ = points;
        settings_.bound_with_display = bound;
    }
    UpdateOrientationTransform(bound != 0);
    UpdateCornerOrder(bound);
    StartMultiDisplay();

    // The charm-bar options keep their constructed values: the configuration
    // object provides no charm-bar section.
    EdgeOptimizationOptions edge;
    if (SectionFlag(ConfigSection::TaskbarOptimization, "use")) {
        edge.taskbarUse = true;
        // Not null here: SectionFlag returned true only because the section exists. A missing
        // tolerance attribute gives 0.
        const tinyxml2::XMLElement* taskbar = GetGestureServerHost().Config().Section(ConfigSection::TaskbarOptimization);
        edge.taskbarTolerance = taskbar->IntAttribute("tolerance", 0);
    }
    {
        std::lock_guard<std::mutex> guard(edgeLock_);
        edgeOptions_ = edge;
    }
    // The touch thread gets the edge options before it starts. Threads start in the order touch,
    // composite, grid, and the first failure returns -2, leaving the later ones unstarted.
    if (touchPointHandler_) {
        touchPointHandler_->SetEdgeOptions(edge);
        if (touchPointHandler_->Start() != 0) {
            return -2;
        }
    }
    if (compositePointHandler_ && compositePointHandler_->Start() != 0) {
        return -2;
    }
    if (multiDisplayPointHandler_ && multiDisplayPointHandler_->Start() != 0) {
        return -2;
    }
    return 0;
}

void ServiceContext::UpdateCornerOrder(std::int32_t boundWithDisplay) {
    std::array<std::int32_t, 4> order{};
    // A false result leaves the stored order unchanged.
    if (ComputeCornerOrder(boundWithDisplay, order)) {
        std::lock_guard<std::mutex> guard(settingsLock_);
        cornerOrder_ = order;
    }
}

// Trace: bound 0 gives {0,1,2,3}, and a failed orientation query logs and also gives that row with
// true. Rotation 3 gives {1,3,0,2}, while rotation 4 or -1 returns false, so UpdateCornerOrder
// keeps the previous order.
bool ServiceContext::ComputeCornerOrder(std::int32_t boundWithDisplay, std::array<std::int32_t, 4>& order) {
    order = kCornerOrders[0];
    if (boundWithDisplay == 0) {
        return true;
    }
    int rotation = 0;
    if (!QueryDisplayOrientation(rotation)) {
        GetErrorLog().LogError("GetDisplayOrientation fail:%s\n", ErrorLogImpl::FormatSystemError(errno).c_str());
        return true;
    }
    if (rotation < 0 || rotation >= static_cast<int>(kCornerOrders.size())) {
        return false;
    }
    order = kCornerOrders[static_cast<std::size_t>(rotation)];
    return true;
}

// Returns true at once when the pipes are connected. Otherwise it tries the composite, the grid,
// the single screen at the pipe path, then the first single screen. A composite success sets the
// whole-desktop output mode and returns without AfterOpen; the grid and single paths run AfterOpen
// after their lock is released.
bool ServiceContext::OpenDevicesAtStart() {
    if (link_.PipesConnected()) {
        return true;
    }
    CheckDigitizerSupport();
    {
        std::lock_guard<std::mutex> guard(compositeLock_);
        if (compositeScreen_ && compositeScreen_->OpenAll()) {
            SetOutputAreaMode(kWholeDesktopMode);
            GetErrorLog().Log(" open device success\n");
            return true;
        }
    }
    bool gridOpened = false;
    {
        std::lock_guard<std::mutex> guard(deviceLock_);
        gridOpened = multiDisplayManager_ && multiDisplayManager_->Open(kStartAppStrategy);
    }
    if (gridOpened) {
        GetErrorLog().Log(" open device success\n");
        return AfterOpen();
    }
    bool opened = false;
    {
        std::lock_guard<std::mutex> guard(deviceLock_);
        opened = OpenSingleScreenByPath(u"\\\\.\\pipe\\USBServerPipe") || OpenFirstSingleScreen();
    }
    if (!opened) {
        GetErrorLog().Log(" no device is opened\n");
        return false;
    }
    GetErrorLog().Log(" open device success\n");
    return AfterOpen();
}

void ServiceContext::OnApplicationChanged(const std::string& application) {
    // Read by the point threads without the edge lock: the name guards itself.
    edgeOptions_.currentApplication.Set(application);
    if (touchPointHandler_) {
        touchPointHandler_->SetCurrentApplication(application);
    }
    // Per-application options win over the global ones; they are copied under settingsLock_ and
    // handed out after it is released.
    DigitizerOptions options;
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        const DigitizerOptionsSet& set = GetGestureServerHost().Config().GetDigitizerOptions();
        const auto entry = set.apps.find(application);
        options = entry != set.apps.end() ? entry->second : set.global;
    }
    GiveDigitizerOptions(multiDisplayManager_.get(), SingleDigitizer(), options);
}

// The grid lives as long as the context and guards its own cells, so no
// device lock is needed; its cells are there only while it is open.
void ServiceContext::GiveDigitizerOptions(MultiDisplayScreenManager* grid,
                                          const std::shared_ptr<IDigitizerDevice>& single,
                                          const DigitizerOptions& options) {
    // The single digitizer gets the options only when there is no grid or the grid does not take
    // them.
    if (grid != nullptr && grid->SetDigitizerOptions(options)) {
        return;
    }
    if (single) {
        single->SetOptions(options);
    }
}

void ServiceContext::CheckDigitizerSupport() {
    // Opened first: opening logs, and the answer belongs right after its label.
    platform::HidSystem& devices = Devices();
    GetErrorLog().Log("sm_digitizer support:");
    // The platform reports a desktop edition that is not embedded, so only the
    // presence of a digitizer decides.
    const bool supported = IsDigitizerInstalled(devices);
    // Stored before the server is told; the default translator is active only when no digitizer is
    // installed.
    digitizerSupported_.store(supported);
    GetErrorLog().Log(supported ? "true\n" : "false\n");
    if (IGestureWindowServer* server = GetGestureServerHost().Server()) {
        server->SetDefaultTranslatorActive(!supported);
    }
}

void ServiceContext::SendDeviceClosedNotice(const std::string& serial) {
    BroadcastReplyToUi(UiReplyValues{UiReplyValue(serial)}, 10);
}

// The reply writer and devices close before the queue threads stop, TUIO sources go before the
// gesture objects, and outputs go last. The two flags make a second call skip the gesture teardown
// and the hook removal.
void ServiceContext::ShutdownService() {
    link_.DestroyReplyWriter();
    CloseDevice();
    CloseCompositeMembers();
    // The composite's queue first: what it still holds reaches the point queue,
    // whose frame markers reach the composite, before either goes.
    if (compositeScreen_) {
        compositeScreen_->Stop();
    }
    if (compositePointHandler_) {
        compositePointHandler_->Stop();
    }
    if (touchPointHandler_) {
        touchPointHandler_->Stop();
    }
    if (multiDisplayPointHandler_) {
        multiDisplayPointHandler_->Stop();
    }
    DisconnectTuioSources();
    if (!gestureStopped_) {
        gestureStopped_ = true;
        DestroyTouchManager();
        DestroyGestureServerHost();
        // Once the threads that feed the executor are gone.
        StopInputEmulation();
    }
    DestroyOutputs();
    if (hookRegistered_) {
        hookRegistered_ = false;
        GetEventBuilder().RemoveHook(this);
    }
}

void ServiceContext::StartLogFile() {
    ErrorLogImpl& log = GetErrorLog();
    // The log file is named by a timestamp, and system information is written first.
    log.StartLog(MakeTimeStampName() + ".log");
    log.LogSystemInfo();
}

}  // namespace KX_MT_Service
