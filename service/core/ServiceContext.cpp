#include "service/core/ServiceContext.h"

#include <cerrno>
#include <cstring>

#include <tinyxml2.h>

#include "commonlib/event/EventBuilder.h"
#include "commonlib/log/ErrorLog.h"
#include "commonlib/system/ScreenGeometry.h"
#include "service/config/ConfigValues.h"
#include "service/config/TuioSettings.h"
#include "service/facade/ConfigStores.h"
#include "service/facade/GestureServerHost.h"
#include "service/facade/ServiceFacade.h"

namespace KX_MT_Service {

namespace {

// Slot of the k-th measured calibration corner, by display rotation.
constexpr std::array<std::array<std::int32_t, 4>, 4> kCornerOrders{{
    {0, 1, 2, 3},
    {2, 0, 3, 1},
    {3, 2, 1, 0},
    {1, 3, 0, 2},
}};

bool SectionFlag(ConfigSection section, const char* attribute) {
    const tinyxml2::XMLElement* element = GetGestureServerHost().Config().Section(section);
    const char* text = element != nullptr ? element->Attribute(attribute) : nullptr;
    return text != nullptr && EqualsIgnoreCase(text, "true");
}

}  // namespace

ServiceContext::ServiceContext() {
    // The context logs from its destructor at exit; the logger must outlive it.
    GetErrorLog();
    settings_.log = 0;
    settings_.data = 0;
    settings_.bound_with_display = 1;
    settings_.enable_auto_scale = 1;
    settings_.fps = -1;
    BuildCommandTable();
}

ServiceContext::~ServiceContext() {
    ShutdownService();
    displayModes_.clear();
    appNotify_.Close();
    link_.StopControlReader();
    commandTable_.clear();
}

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
    std::lock_guard<std::mutex> guard(settingsLock_);
    return edgeOptions_;
}

int ServiceContext::StartServers(const std::string& builtInText, const std::string& configPath) {
    configPath_ = configPath;
    GetEventBuilder().AddHook(this);
    hookRegistered_ = true;

    if (InitGestureServer(builtInText, configPath) != 0) {
        GetErrorLog().LogError("fail to init mt server\n");
        return -1;
    }

    TuioOptions tuio;
    if (LoadTuioSettings(configPath, tuio) != 0 && LoadTuioSettings(builtInText, tuio) != 0) {
        GetErrorLog().LogError("fail to load tuio configuration\n");
    }

    std::map<std::u16string, ScreenDisplayMode> modes;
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

    // The charm-bar options keep their constructed values: the configuration
    // object provides no charm-bar section.
    EdgeOptimizationOptions edge;
    if (SectionFlag(ConfigSection::TaskbarOptimization, "use")) {
        edge.taskbarUse = true;
        const tinyxml2::XMLElement* taskbar = GetGestureServerHost().Config().Section(ConfigSection::TaskbarOptimization);
        edge.taskbarTolerance = taskbar->IntAttribute("tolerance", 0);
    }
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        edgeOptions_ = edge;
    }
    return 0;
}

void ServiceContext::UpdateCornerOrder(std::int32_t boundWithDisplay) {
    std::array<std::int32_t, 4> order{};
    if (ComputeCornerOrder(boundWithDisplay, order)) {
        std::lock_guard<std::mutex> guard(settingsLock_);
        cornerOrder_ = order;
    }
}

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

bool ServiceContext::OpenDevicesAtStart() {
    if (link_.PipesConnected()) {
        return true;
    }
    CheckDigitizerSupport();
    // No screen layer is installed in this build, so there is no composite,
    // multi-display or single frame to open.
    GetErrorLog().Log(" no device is opened\n");
    return false;
}

bool ServiceContext::SelectTouchDataSource(const std::string& configPath) {
    tinyxml2::XMLDocument document;
    if (document.LoadFile(configPath.c_str()) != tinyxml2::XML_SUCCESS || document.RootElement() == nullptr) {
        return false;
    }
    const tinyxml2::XMLElement* element = document.RootElement()->FirstChildElement("touchdatasource");
    TouchDataSource source;
    if (element == nullptr || ParseTouchDataSource(*element, source) != 0) {
        return false;
    }
    if (source.kind == 0) {
        auto width = static_cast<std::uint16_t>(source.width);
        auto height = static_cast<std::uint16_t>(source.height);
        SetTouchDeviceInfo(source.serial, width, height);
    }
    // A TUIO source needs the TUIO front-ends, which this build does not have.
    return false;
}

void ServiceContext::OnApplicationChanged(const std::string& application) {
    // Read by the point threads without the settings lock: the name guards itself.
    edgeOptions_.currentApplication.Set(application);
    // The application's digitizer options would go to the open digitizer; none
    // exists in this build.
}

void ServiceContext::CheckDigitizerSupport() {
    GetErrorLog().Log("sm_digitizer support:");
    // No digitizer device layer is installed, so no digitizer is present.
    GetErrorLog().Log("false\n");
}

void ServiceContext::SendDeviceClosedNotice(const std::string& serial) {
    BroadcastReplyToUi(UiReplyValues{UiReplyValue(serial)}, 10);
}

void ServiceContext::CloseDevice() {
    // The single screen and the multi-display device belong to the screen
    // layer; with none installed nothing is open.
}

void ServiceContext::ShutdownService() {
    link_.DestroyReplyWriter();
    CloseDevice();
    if (!gestureStopped_) {
        gestureStopped_ = true;
        DestroyGestureServerHost();
    }
    if (hookRegistered_) {
        hookRegistered_ = false;
        GetEventBuilder().RemoveHook(this);
    }
}

void ServiceContext::StartLogFile() {
    ErrorLogImpl& log = GetErrorLog();
    log.StartLog(MakeTimeStampName() + ".log");
    log.LogSystemInfo();
}

}  // namespace KX_MT_Service
