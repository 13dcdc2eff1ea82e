// The multi-display grid of the service: building it from the configuration,
// sizing and calibrating its cells, and its point path.
#include "commonlib/log/ErrorLog.h"
#include "commonlib/log/OnceNotice.h"
#include "commonlib/text/StringHelpers.h"
#include "service/core/ServiceContext.h"
#include "service/facade/GestureServerHost.h"
#include "service/facade/ServiceFacade.h"
#include "service/tuio/TuioManager.h"
#include "service/wiring/CvScreenServices.h"

namespace KX_MT_Service {

namespace {

// Physical size given to the cells until the frame reports its own.
constexpr std::int32_t kDefaultCellWidthMm = 700;
constexpr std::int32_t kDefaultCellHeightMm = 394;

}  // namespace

// Configuration, display modes and reference points are copied under settingsLock_, which is
// released before the screen services are made and deviceLock_ is taken. With no exact or pattern
// grid entry nothing is built, and a second call finds the manager and returns.
void ServiceContext::StartMultiDisplay() {
    MultiDisplayScreenConfigSet set;
    std::map<std::u16string, ScreenDisplayMode> modes;
    ReferencePoints points = DefaultReferencePoints();
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        set = GetGestureServerHost().Config().MultiDisplayConfigs();
        modes = displayModes_;
        points = referencePoints_;
    }
    if (set.exact.empty() && set.patterns.empty()) {
        return;
    }
    MakeScreenServices();
    std::lock_guard<std::mutex> guard(deviceLock_);
    if (multiDisplayManager_) {
        return;
    }
    multiDisplayManager_ = std::make_unique<MultiDisplayScreenManager>(*gridScreenServices_, *screenFrames_);
    MultiDisplayScreenManager* manager = multiDisplayManager_.get();
    // The marker sink holds a raw pointer to the manager, so the manager must outlive this
    // handler.
    multiDisplayPointHandler_ = std::make_unique<MultiDisplayScreenPointHandler>(
        ShouldSendToDigitizer, [manager](const MultiDisplayScreenPoint& marker) { manager->ForwardFrameMarker(marker); });
    manager->SetConfigSet(set);
    manager->SetDisplayModes(modes);
    manager->SetDefaultExpectedPoints(points);
    // The context is passed as user data and read back by OnMultiDisplayPoint; the point handler
    // already exists by the time this callback is set.
    manager->SetPointCallback(OnMultiDisplayPoint, this);
}

// Returns false when no grid is open, true when the configuration holds no stored cells for this
// grid's serial, and otherwise whether every stored calibration was taken.
bool ServiceContext::AfterMultiDisplayOpen() {
    if (!multiDisplayManager_ || !multiDisplayManager_->IsOpen()) {
        return false;
    }
    // Every cell starts at 700 x 394 mm before the device info callback can replace that size.
    multiDisplayManager_->SetPhysicalSize(kDefaultCellWidthMm, kDefaultCellHeightMm);
    // Answered at once when the frame knows its property, so that its own
    // size replaces the default the cells were just given.
    multiDisplayManager_->SetDeviceInfoCallback(
        [](const DeviceInfoRecord& record, void* user) { OnDeviceInfo(record, user); }, this);
    SubDisplayMap cells;
    std::string path;
    std::u16string name;
    {
        // The path and grid name are read here so that the notices below are built without holding
        // the lock.
        std::lock_guard<std::mutex> guard(settingsLock_);
        const ServiceConfig& config = GetGestureServerHost().Config();
        multiDisplayManager_->SetDigitizerOptions(config.GetDigitizerOptions().global);
        if (!config.GetSubDisplays(multiDisplayManager_->Serial(), cells)) {
            return true;
        }
        path = config.FileName();
        config.MultiDisplayConfigs().FindConfigName(multiDisplayManager_->Serial(), name);
    }
    std::vector<RefusedSubDisplay> refused;
    // Each refused cell is reported with the file path, the fault and the cell's two indices.
    const bool all = multiDisplayManager_->UseStoredCalibrations(cells, refused);
    for (const RefusedSubDisplay& cell : refused) {
        // Met again at every open of the grid; said the first time.
        SayAndLogOnce(RefusedCalibrationNotice(
            path, cell.fault, NoticeLayout::Line,
            CellCalibrationPlace(WideStringToString(name), cell.cell.first, cell.cell.second)));
    }
    return all;
}

// Called for each grid point. The point reaches both TUIO servers first, then goes into the queue
// whose gate and digitizer run on the handler thread; a null user drops the point.
void ServiceContext::OnMultiDisplayPoint(const MultiDisplayScreenPoint& point, void* user) {
    if (user == nullptr) {
        return;
    }
    auto* context = static_cast<ServiceContext*>(user);
    context->tuioManager_->FlashServer().PushTouchPoint(point.id, point.type, point.x, point.y, point.width,
                                                        point.height);
    context->tuioManager_->UdpServer().PushTouchPoint(point.id, point.type, point.x, point.y, point.width,
                                                      point.height);
    context->multiDisplayPointHandler_->Push(point);
}

}  // namespace KX_MT_Service
