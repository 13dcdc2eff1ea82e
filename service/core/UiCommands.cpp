// The "ui_command" requests of SDK user-interface clients.
#include "commonlib/calibration/QuadMapping.h"
#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/StringHelpers.h"
#include "commonlib/system/ScreenGeometry.h"
#include "service/core/ServiceContext.h"
#include "service/facade/ConfigStores.h"
#include "service/facade/ServiceFacade.h"
#include "service/facade/SettingsStore.h"

namespace KX_MT_Service {

namespace {

enum UiCommand : std::int32_t {
    kBeginCalibration = 1,
    kFinishCalibration = 2,
    kRequestDeviceInfo = 3,
    kRescaleDevice = 4,
    kResetCalibration = 5,
    kReadOptions = 6,
    kWriteOptions = 7,
    kQueryDeviceScaled = 8,
    kMarkDeviceScaled = 9,
};

constexpr std::int32_t kSingleScreenLayout = 0;
constexpr std::int32_t kMultiDisplayLayout = 1;
constexpr std::int32_t kCompositeLayout = 2;
// Two leading values, then four measured points.
constexpr std::size_t kMeasuredElements = 10;
constexpr std::size_t kOptionCount = 8;

std::int32_t Status(bool ok) {
    return ok ? 0 : 1;
}

bool FirstSerial(const UiArguments& arguments, std::string& serial) {
    return !arguments.empty() && ArgumentToString(arguments[0], serial);
}

}  // namespace

ReferencePoints ServiceContext::ConfiguredPoints() const {
    std::lock_guard<std::mutex> guard(settingsLock_);
    ReferencePoints points = DefaultReferencePoints();
    GetReferencePoints(points);
    return points;
}

void ServiceContext::OnUiCommand(ClientSocket client, std::int32_t command, const UiArguments& arguments) {
    std::string serial;
    switch (command) {
    case kBeginCalibration: {
        if (arguments.empty()) {
            SendReplyToUiClient({}, client, command);
            return;
        }
        // No single screen, composite member or multi-display device can be
        // open in this build, so there is nothing to calibrate.
        int rotation = 0;
        if (!QueryDisplayOrientation(rotation)) {
            rotation = 0;
        }
        SendReplyToUiClient({Status(false), rotation}, client, command);
        return;
    }
    case kFinishCalibration:
        SendReplyToUiClient({Status(FinishCalibration(arguments))}, client, command);
        return;
    case kRequestDeviceInfo:
        // No device is open whose information could follow.
        SendReplyToUiClient({Status(false)}, client, command);
        return;
    case kRescaleDevice:
        if (!FirstSerial(arguments, serial)) {
            SendReplyToUiClient({Status(false)}, client, command);
            return;
        }
        // No screen is open whose light levels could be reset.
        SendReplyToUiClient({Status(false), serial}, client, command);
        return;
    case kResetCalibration:
        // No single screen or multi-display device is open and the composite
        // has no member to reset, which leaves nothing undone.
        SendReplyToUiClient({Status(true)}, client, command);
        return;
    case kReadOptions:
        SendReplyToUiClient(ReadOptions(), client, command);
        return;
    case kWriteOptions:
        SendReplyToUiClient({WriteOptions(arguments)}, client, command);
        return;
    case kQueryDeviceScaled: {
        if (!FirstSerial(arguments, serial)) {
            SendReplyToUiClient({Status(false)}, client, command);
            return;
        }
        bool scaled = false;
        {
            std::lock_guard<std::mutex> guard(settingsLock_);
            scaled = IsDeviceScaled(StringToWideString(serial));
        }
        SendReplyToUiClient({Status(scaled)}, client, command);
        return;
    }
    case kMarkDeviceScaled:
        if (!FirstSerial(arguments, serial)) {
            SendReplyToUiClient({Status(false)}, client, command);
            return;
        }
        {
            std::lock_guard<std::mutex> guard(settingsLock_);
            MarkDeviceScaled(StringToWideString(serial));
        }
        SendReplyToUiClient({Status(true)}, client, command);
        return;
    default:
        return;
    }
}

bool ServiceContext::FinishCalibration(const UiArguments& arguments) {
    std::int32_t kind = -1;
    if (arguments.empty() || !ArgumentToInt(arguments[0], kind)) {
        GetErrorLog().LogError(" ui calibration finish without its kind\n");
        return false;
    }
    if (kind == 1) {
        // The saved matrix goes back to the single screen, which cannot be
        // open in this build.
        return false;
    }
    if (kind != 0) {
        return false;
    }
    std::string serial;
    std::int32_t layout = -1;
    UiArguments elements;
    if (arguments.size() < 4 || !ArgumentToString(arguments[1], serial) || !ArgumentToInt(arguments[2], layout) ||
        !ArgumentToArray(arguments[3], elements) || elements.size() < kMeasuredElements) {
        GetErrorLog().LogError(" ui calibration finish: arguments incomplete, rejected\n");
        return false;
    }
    CalibrationPoints points;
    points.reference = ConfiguredPoints();
    const std::array<std::int32_t, 4> order = CornerOrder();
    for (std::size_t k = 0; k < 4; ++k) {
        ReferencePoint measured;
        if (!ArgumentToInt(elements[2 + 2 * k], measured.x) || !ArgumentToInt(elements[3 + 2 * k], measured.y)) {
            GetErrorLog().LogError(" ui calibration finish: point %zu is not a number, rejected\n", k);
            return false;
        }
        points.measured[static_cast<std::size_t>(order[k])] = measured;
    }
    switch (layout) {
    case kSingleScreenLayout:
        return CalibrateSingleScreen(points);
    case kCompositeLayout:
        // Without a composite screen the member has no virtual digitizer.
        return false;
    case kMultiDisplayLayout:
        // Without a multi-display device the cells cannot be taken.
        return false;
    default:
        return false;
    }
}

bool ServiceContext::CalibrateSingleScreen(const CalibrationPoints& points) {
    QuadMapping mapping;
    const ReferencePoints& from = points.measured;
    const ReferencePoints& to = points.reference;
    mapping.SetSourceQuad(from[0].x, from[0].y, from[1].x, from[1].y, from[2].x, from[2].y, from[3].x, from[3].y);
    mapping.SetTargetQuad(to[0].x, to[0].y, to[1].x, to[1].y, to[2].x, to[2].y, to[3].x, to[3].y);
    if (!ComputeQuadMapping(mapping) || !AllFinite(mapping.Result())) {
        return false;
    }
    return ApplyCalibrationMatrix(mapping.Result());
}

UiReplyValues ServiceContext::ReadOptions() {
    ServiceSettings settings;
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        FillSettings(settings);
    }
    std::string host;
    GetSettingsHost(settings, host);
    GetErrorLog().Log("UICT_GET_OPTIONS Param: %d %s %d %d %d %d %d %d \n", settings.tuio_support, host.c_str(),
                      settings.udp_port, settings.flash_tuio_support, settings.tcp_port, settings.data,
                      settings.enable_mouse_key_simulation, settings.enable_auto_scale);
    return {0,
            settings.tuio_support,
            host,
            settings.udp_port,
            settings.flash_tuio_support,
            settings.tcp_port,
            settings.data,
            settings.enable_mouse_key_simulation,
            settings.enable_auto_scale == 0 ? 1 : 0};
}

std::int32_t ServiceContext::WriteOptions(const UiArguments& arguments) {
    if (arguments.size() < kOptionCount) {
        return 1;
    }
    std::int32_t tuio = 0;
    std::string host;
    std::int32_t udpPort = 0;
    std::int32_t flash = 0;
    std::int32_t tcpPort = 0;
    std::int32_t data = 0;
    std::int32_t simulation = 0;
    std::int32_t noAutoScale = 0;
    if (!ArgumentToInt(arguments[0], tuio) || !ArgumentToString(arguments[1], host) ||
        !ArgumentToInt(arguments[2], udpPort) || !ArgumentToInt(arguments[3], flash) ||
        !ArgumentToInt(arguments[4], tcpPort) || !ArgumentToInt(arguments[5], data) ||
        !ArgumentToInt(arguments[6], simulation) || !ArgumentToInt(arguments[7], noAutoScale)) {
        GetErrorLog().LogError(" UICT_SET_OPTIONS: argument of the wrong kind, rejected\n");
        return 1;
    }
    std::lock_guard<std::mutex> guard(settingsLock_);
    ServiceSettings settings;
    FillSettings(settings);
    if (!SetSettingsHost(settings, host)) {
        GetErrorLog().LogError(" UICT_SET_OPTIONS: host too long, rejected\n");
        return 1;
    }
    settings.tuio_support = tuio;
    settings.udp_port = udpPort;
    settings.flash_tuio_support = flash;
    settings.tcp_port = tcpPort;
    settings.data = data;
    settings.enable_mouse_key_simulation = simulation;
    settings.enable_auto_scale = noAutoScale == 0 ? 1 : 0;
    GetErrorLog().Log("UICT_SET_OPTIONS Param: %d %s %d %d %d %d %d %d \n", settings.tuio_support, host.c_str(),
                      settings.udp_port, settings.flash_tuio_support, settings.tcp_port, settings.data,
                      settings.enable_mouse_key_simulation, settings.enable_auto_scale);
    return Status(ApplyNewSettings(settings));
}

}  // namespace KX_MT_Service
