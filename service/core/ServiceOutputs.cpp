// The outputs of the service: the TUIO front-ends, the touch-point queue and
// the single digitizer, and the point path that feeds them.
#include <tinyxml2.h>

#include "commonlib/log/ErrorLog.h"
#include "commonlib/text/OutsideText.h"
#include "commonlib/config/ConfigValues.h"
#include "service/core/ServiceContext.h"
#include "service/facade/ServiceFacade.h"
#include "service/gesture/manager/TouchManagerInstance.h"
#include "commonlib/detect/screen/CCvScreen.h"
#include "service/tuio/TuioManager.h"
#include "service/wiring/CvScreenServices.h"
#include "commonlib/system/ScreenGeometry.h"

namespace KX_MT_Service {

namespace {

// Physical size given to a new digitizer until its device reports its own.
constexpr std::int32_t kDefaultDigitizerWidthMm = 700;
constexpr std::int32_t kDefaultDigitizerHeightMm = 394;

// Sets only the two rotation hooks, so TUIO points are turned to and from the display orientation
// by these functions; every other option keeps its default.
TuioManager::Options ServiceTuioOptions() {
    TuioManager::Options options;
    options.rotation.toDisplay = RotateToDisplayOrientation;
    options.rotation.fromDisplay = RotateFromDisplayOrientation;
    return options;
}

}  // namespace

// The TUIO manager and touch-point handler are made before the body runs, so every member here may
// use them. The handler gets ShouldSendToDigitizer and the HoldGestureWakes/ReleaseGestureWakes
// pair as its hand-over hooks.
ServiceContext::ServiceContext()
    : tuioManager_(std::make_unique<TuioManager>(ServiceTuioOptions())),
      touchPointHandler_(std::make_unique<TouchPointDataHandler>(
          ShouldSendToDigitizer, TouchPointDataHandler::HandOverHooks{HoldGestureWakes, ReleaseGestureWakes})) {
    // The context logs from its destructor at exit; the logger must outlive it.
    GetErrorLog();
    // Defaults until settings arrive: no log and no hardware data, bound to the display, auto
    // scale on, fps -1. MakeScreenOptions copies data, enable_auto_scale and fps into each screen
    // it opens.
    settings_.log = 0;
    settings_.data = 0;
    settings_.bound_with_display = 1;
    settings_.enable_auto_scale = 1;
    settings_.fps = -1;
    BuildCommandTable();
}

// The service is shut down first, while the display modes, app notifier, control reader and
// command table still exist. They are released only after that.
ServiceContext::~ServiceContext() {
    ShutdownService();
    displayModes_.clear();
    appNotify_.Close();
    link_.StopControlReader();
    commandTable_.clear();
}

// Sends each target to the server of its kind: XML-over-TCP targets go to the Flash server and UDP
// targets to the UDP server. A failed target is logged and the loop goes on to the next one.
void ServiceContext::AddTuioTargets(const TuioOptions& options) {
    for (const TuioTarget& target : options.targets) {
        int result = 0;
        if (target.kind == kTuioSourceXmlTcp) {
            result = tuioManager_->FlashServer().AddTarget(target.host.c_str(), target.port);
        } else if (target.kind == kTuioSourceUdp) {
            result = tuioManager_->UdpServer().AddTarget(target.host.c_str(), target.port);
        }
        if (result != 0) {
            GetErrorLog().LogError("fail to listen tuio at (%s, %d)\n", target.host.c_str(), target.port);
        } else {
            GetErrorLog().Log("succeed to listen tuio at (%s, %d)\n", target.host.c_str(), target.port);
        }
    }
}

// Restarts a server only when something it depends on changed. The UDP server restarts when it is
// turned on, when the host changes (compared case-insensitively) or when udp_port changes. The
// Flash server restarts when it is turned on or when tcp_port changes. Turning either one off only
// stops it.
void ServiceContext::ApplyTuioSettings(const ServiceSettings& previous, const ServiceSettings& next) {
    if (!tuioManager_) {
        return;
    }
    std::string oldHost;
    std::string newHost;
    GetSettingsHost(previous, oldHost);
    GetSettingsHost(next, newHost);
    IKXTuioServer& udp = tuioManager_->UdpServer();
    if (next.tuio_support == 0) {
        udp.Stop();
    } else if (previous.tuio_support == 0 || !EqualsIgnoreCase(oldHost, newHost) ||
               previous.udp_port != next.udp_port) {
        udp.Stop();
        TuioOptions tuio;
        // The UDP targets are read again from the configuration text rather than taken from next.
        // A load failure is only logged: whatever tuio holds is still added, and the server is
        // still started.
        if (LoadTuioSettings(ConfigText(), tuio) != 0) {
            GetErrorLog().LogError("fail to load tuio configuration\n");
        }
        AddTuioTargets(tuio);
        udp.Start();
    }
    IKXTuioServer& flash = tuioManager_->FlashServer();
    if (next.flash_tuio_support == 0) {
        flash.Stop();
    } else if (previous.flash_tuio_support == 0 || previous.tcp_port != next.tcp_port) {
        flash.Stop();
        // The Flash server is given a null host and the new tcp_port. The test
        // TheFlashXmlServerListensOnlyWhileTurnedOn connects to that port and succeeds only
        // between the on and off settings.
        flash.AddTarget(nullptr, next.tcp_port);
        flash.Start();
    }
}


// All targets are added first, whatever the flags say. Each server is then started only if its
// flag is set, and a failed start is logged without keeping the other server from starting.
void ServiceContext::StartTuioOutputs(const TuioOptions& options) {
    if (!tuioManager_) {
        return;
    }
    AddTuioTargets(options);
    if (options.tuioSupport) {
        if (tuioManager_->UdpServer().Start() != 0) {
            GetErrorLog().LogError("fail to start tuio server\n");
        } else {
            GetErrorLog().Log("succeed to start tuio server\n");
        }
    }
    if (options.flashTuioSupport) {
        if (tuioManager_->FlashServer().Start() != 0) {
            GetErrorLog().LogError("fail to start flash tuio server\n");
        } else {
            GetErrorLog().Log("succeed to start flash tuio server\n");
        }
    }
}

// Both TUIO client sources are disconnected before the touch manager is reset, the same reset
// CloseDevice does after closing a device.
void ServiceContext::DisconnectTuioSources() {
    if (!tuioManager_) {
        return;
    }
    tuioManager_->FlashClient().Disconnect();
    tuioManager_->UdpClient().Disconnect();
    ResetTouchManager();
}

// Resets each output owner, the TUIO manager first. After this the early returns on !tuioManager_
// take effect. RoutePoint uses touchPointHandler_ and tuioManager_ without a check, so it must not
// be reached after this call.
void ServiceContext::DestroyOutputs() {
    tuioManager_.reset();
    compositeScreen_.reset();
    multiDisplayManager_.reset();
    screenServices_.reset();
    gridScreenServices_.reset();
    screenFrames_.reset();
    touchPointHandler_.reset();
    compositePointHandler_.reset();
    multiDisplayPointHandler_.reset();
}

// Returns true only for a kind-1 source, which it connects. A kind-0 source only records the
// serial and size and returns false. A parse failure, any other kind, or a missing TUIO manager
// returns false and changes nothing.
bool ServiceContext::SelectTouchDataSource(const std::string& config) {
    tinyxml2::XMLDocument document;
    if (document.Parse(config.c_str(), config.size()) != tinyxml2::XML_SUCCESS || document.RootElement() == nullptr) {
        return false;
    }
    const tinyxml2::XMLElement* element = document.RootElement()->FirstChildElement("touchdatasource");
    TouchDataSource source;
    if (element == nullptr || ParseTouchDataSource(*element, source) != 0) {
        return false;
    }
    // Width and height are narrowed to 16 bits for SetTouchDeviceInfo, so a value above 65535
    // wraps: 70000 becomes 4464.
    auto width = static_cast<std::uint16_t>(source.width);
    auto height = static_cast<std::uint16_t>(source.height);
    if (source.kind == 0) {
        SetTouchDeviceInfo(source.serial, width, height);
        return false;
    }
    if (source.kind != 1 || !tuioManager_) {
        return false;
    }
    // A virtual digitizer is acquired only if none is held, so RoutePoint has one to give the
    // source's records. A failed acquire is only logged, and the source still connects.
    if (!SingleDigitizer()) {
        AcquireVirtualDigitizer();
    }
    // Everything a source's records need is in place before it connects: a
    // source sends as soon as it is connected, and a record that came before
    // the callback would be lost (and the callback changed under its thread).
    tuioManager_->FlashClient().SetCallback(OnSinglePoint, this);
    tuioManager_->UdpClient().SetCallback(OnSinglePoint, this);
    SetTouchDeviceInfo(source.serial, width, height);
    // Each client connects on its own: a failure is logged and the rest are still tried. True is
    // returned even if no client connected.
    for (const TuioTarget& client : source.clients) {
        if (tuioManager_->ConnectSource(client.kind, client.port, client.host) != 0) {
            GetErrorLog().LogError(" connect tuio source (%s, %d) fail\n", OutsideText(client.host).c_str(),
                                   client.port);
        }
    }
    return true;
}

// Both callers here call this only while singleDigitizer_ is empty. On success the pooled
// digitizer gets the default physical size before it is stored.
bool ServiceContext::AcquireVirtualDigitizer() {
    Devices();
    std::shared_ptr<IDigitizerDevice> digitizer;
    if (!VirtualDigitizerPool::Acquire(0, *digitizerPool_, digitizer) || !digitizer) {
        GetErrorLog().Log("try to open virtual digitizer fail\n");
        return false;
    }
    digitizer->SetPhysicalSize(kDefaultDigitizerWidthMm, kDefaultDigitizerHeightMm);
    // The lock covers only the store, so the pool call and SetPhysicalSize run outside it.
    std::lock_guard<std::mutex> guard(digitizerLock_);
    singleDigitizer_ = std::move(digitizer);
    return true;
}

// C-style callback used by both TUIO clients and by the tests' Feed; user is the ServiceContext
// passed to SetCallback. A null record or user is ignored, and true makes each frame end wake the
// handler.
void ServiceContext::OnSinglePoint(const TouchPointData* record, void* user) {
    if (record != nullptr && user != nullptr) {
        static_cast<ServiceContext*>(user)->RoutePoint(*record, true);
    }
}

// Sends one record to the handler and to both TUIO servers. The handler gets the original
// coordinates, with the single digitizer filled in. The servers get the coordinates after edge
// optimisation, which runs under edgeLock_ so edgeOptions_ cannot change mid-call.
void ServiceContext::RoutePoint(const TouchPointData& record, bool wakeAtFrameEnd) {
    TouchPointData queued = record;
    // Records of a TUIO source carry no digitizer; theirs is the single one.
    if (!queued.digitizer) {
        queued.digitizer = SingleDigitizer();
    }
    // The handler wakes once a frame, at its end, not for every record.
    touchPointHandler_->Push(queued, wakeAtFrameEnd && record.type == kFrameEnd);
    std::int32_t x = record.x;
    std::int32_t y = record.y;
    {
        std::lock_guard<std::mutex> guard(edgeLock_);
        ApplyEdgeOptimisation(edgeOptions_, record, x, y);
    }
    // Every record goes to both servers, frame markers included. In the tests, a begin/down/end
    // frame gives one cursor set, with x 16384 and y 8192 arriving as 0.5 and 0.25.
    tuioManager_->FlashServer().PushTouchPoint(record.id, record.type, x, y, record.w, record.h);
    tuioManager_->UdpServer().PushTouchPoint(record.id, record.type, x, y, record.w, record.h);
}

// Wakes the handler once after a screen has routed all its points with wakeAtFrameEnd false.
void ServiceContext::FrameRouted() {
    touchPointHandler_->Wake();
}

}  // namespace KX_MT_Service
