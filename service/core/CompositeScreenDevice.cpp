// The composite screen of the service: building it from the configuration,
// its point path and closing its members.
#include "commonlib/detect/screen/CCvScreen.h"
#include "commonlib/detect/screen/ScreenOptions.h"
#include "commonlib/log/ErrorLog.h"
#include "commonlib/log/OnceNotice.h"
#include "commonlib/text/StringHelpers.h"
#include "service/core/ServiceContext.h"
#include "service/facade/GestureServerHost.h"
#include "service/facade/ServiceFacade.h"
#include "service/tuio/TuioManager.h"
#include "service/wiring/CvScreenServices.h"

namespace KX_MT_Service {

// Builds the frame directory and the two screen service sets once; later calls return at once
// because screenServices_ is already set.
void ServiceContext::MakeScreenServices() {
    platform::HidSystem& devices = Devices();
    if (screenServices_) {
        return;
    }
    screenFrames_ = std::make_unique<HidTouchFrameDirectory>(devices);
    // Both service sets build screen options through the same member, passing on the app strategy
    // they are given.
    const auto options = [this](std::int32_t appStrategy) { return MakeScreenOptions(appStrategy); };
    // Every composite member reports its device information as soon as it is known.
    screenServices_ = std::make_unique<CvScreenServices>(devices, *digitizerPool_, options, [this](CCvScreen& screen) {
        screen.SetDeviceInfoCallback([](const DeviceInfoRecord& record, void* user) { OnDeviceInfo(record, user); },
                                     this);
    });
    // The grid set gets no device-information hook, unlike the composite set.
    gridScreenServices_ = std::make_unique<CvScreenServices>(devices, *digitizerPool_, options);
}

// Loads the composite configuration, announces refused member calibrations, stores the set and
// starts the composite screen. If the configuration does not load, nothing is started.
void ServiceContext::StartCompositeScreen() {
    CompositeScreenConfigSet set;
    std::string path;
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        if (!LoadCompositeScreenConfigs(GetGestureServerHost().Config().Document(), set)) {
            return;
        }
        // The file name is read under the same lock as the document, so the notices name the file
        // the set came from.
        path = GetGestureServerHost().Config().FileName();
    }
    // Notices are said outside settingsLock_, each only once.
    for (const RefusedMemberCalibration& member : UncalibrateFoldingMembers(set)) {
        SayAndLogOnce(RefusedCalibrationNotice(path, member.fault, NoticeLayout::Line,
                                               MemberCalibrationPlace(WideStringToString(member.serial))));
    }
    {
        std::lock_guard<std::mutex> guard(settingsLock_);
        // The stored set is the one after refused calibrations were removed, and FindDevicePlace
        // later reads this set.
        compositeConfigs_ = set;
    }
    // Must run before the composite is built, because the composite takes references to
    // screenServices_ and screenFrames_.
    MakeScreenServices();
    std::lock_guard<std::mutex> guard(compositeLock_);
    // A second call keeps the running composite, although compositeConfigs_ has already been
    // replaced.
    if (compositeScreen_) {
        return;
    }
    compositeScreen_ = std::make_unique<CompositeScreen>(*screenServices_, *screenFrames_, OnCompositePoint, this);
    CompositeScreen* composite = compositeScreen_.get();
    // The captured raw pointer stays valid only while compositeScreen_ owns the same object.
    compositePointHandler_ = std::make_unique<CompositeScreenPointHandler>(
        ShouldSendToDigitizer, [composite](const CompositeScreenPoint& marker) { composite->ForwardFrameMarker(marker); });
    // The set is given before Start, so the members start with their configuration.
    compositeScreen_->SetConfigSet(set);
    compositeScreen_->Start();
}

// Point callback of the composite; user is the ServiceContext passed at construction. Each point
// goes to the flash and UDP TUIO servers before the point handler.
void ServiceContext::OnCompositePoint(const CompositeScreenPoint& point, void* user) {
    if (user == nullptr) {
        return;
    }
    auto* context = static_cast<ServiceContext*>(user);
    context->tuioManager_->FlashServer().PushTouchPoint(point.id, point.type, point.x2, point.y2, point.width2,
                                                        point.height2);
    context->tuioManager_->UdpServer().PushTouchPoint(point.id, point.type, point.x2, point.y2, point.width2,
                                                      point.height2);
    context->compositePointHandler_->Push(point);
}

bool ServiceContext::CloseCompositeMembers() {
    std::lock_guard<std::mutex> guard(compositeLock_);
    // Returns false and closes nothing when there is no composite or it has no screens; the
    // composite object itself stays.
    if (!compositeScreen_ || !compositeScreen_->HasScreens()) {
        return false;
    }
    compositeScreen_->CloseAll();
    return true;
}

// A serial found in the composite configuration gives layout 2 with its matrix position. Otherwise
// a multi-display match gives layout 1 with only the grid size, and with no match the default
// place is returned.
ServiceContext::DevicePlace ServiceContext::FindDevicePlace(const std::u16string& serial) const {
    DevicePlace place;
    std::lock_guard<std::mutex> guard(settingsLock_);
    // Both lookups, serial to group and group to config, must succeed, and the screen must also be
    // listed in that group.
    if (const auto group = compositeConfigs_.serialIndex.find(serial); group != compositeConfigs_.serialIndex.end()) {
        const auto config = compositeConfigs_.groups.find(group->second);
        if (config != compositeConfigs_.groups.end()) {
            if (const auto screen = config->second.screens.find(serial); screen != config->second.screens.end()) {
                place.layout = 2;
                place.rows = config->second.totalRows;
                place.columns = config->second.totalCols;
                place.row = screen->second.calibration.rowInMatrix;
                place.column = screen->second.calibration.colInMatrix;
                return place;
            }
        }
    }
    MultiDisplayScreenConfig grid;
    if (MultiDisplayScreenConfigSet::FindBySerial(grid, GetGestureServerHost().Config().MultiDisplayConfigs(), serial)) {
        place.layout = 1;
        place.rows = grid.totalRows;
        place.columns = grid.totalCols;
    }
    return place;
}

}  // namespace KX_MT_Service
