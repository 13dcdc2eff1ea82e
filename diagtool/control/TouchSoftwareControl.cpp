#include "diagtool/control/TouchSoftwareControl.h"

#include "diagtool/control/ServiceWaits.h"
#include "diagtool/report/ReportLog.h"
#include "platform/notifier/Notifier.h"

namespace scopewell {

using platform::ServiceState;

TouchSoftwareControl::TouchSoftwareControl(platform::ServiceControl& services, platform::Clock& clock,
                                           platform::Notifier& notifier)
    : services_(services), clock_(clock), notifier_(notifier) {}

TouchSoftwareControl::~TouchSoftwareControl() {
    if (channel_) channel_->Close();
}

bool TouchSoftwareControl::StopTouchService() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!channel_) channel_ = std::make_unique<KX_MT_Service::AppNotifyChannel>();
        channel_->Open(KX_MT_Service::kAppNotifyClientChannel, KX_MT_Service::kAppNotifyServerChannel);
    }
    std::string error;
    const auto status = services_.Query(kTouchServiceName, error);
    if (!status) {
        ReportHint("Query %s service status fail:%s.\n", kTouchServiceName, error.c_str());
        return true;
    }
    bool restore = false;
    switch (status->state) {
        case ServiceState::Stopped:
        case ServiceState::StopPending:
            break;
        case ServiceState::StartPending:
        case ServiceState::Running:
            restore = StopServiceAndWait(services_, clock_, kTouchServiceName, error);
            if (!restore) ReportHint("Stop %s service fail:%s. \n", kTouchServiceName, error.c_str());
            break;
        case ServiceState::Paused:
        case ServiceState::PausePending:
        case ServiceState::ContinuePending:
            restore = true;
            break;
    }
    std::lock_guard<std::mutex> guard(lock_);
    restoreService_ = restore;
    return true;
}

bool TouchSoftwareControl::RestoreTouchService() {
    std::unique_ptr<KX_MT_Service::AppNotifyChannel> channel;
    {
        std::lock_guard<std::mutex> guard(lock_);
        channel.swap(channel_);
        if (!restoreService_) {
            if (channel) channel->Close();
            return true;
        }
    }
    if (channel) channel->Close();
    std::string error;
    if (StartServiceAndWait(services_, clock_, kTouchServiceName, error)) {
        std::lock_guard<std::mutex> guard(lock_);
        restoreService_ = false;
        return true;
    }
    char text[512];
    std::snprintf(text, sizeof(text),
                  "\"%s\" service restore fail.\nRestart it manually please.\nStartMenu -> enter \"services.msc\" int "
                  "the search bar -> find \"%s\" service and start it.\n",
                  kTouchServiceName, kTouchServiceName);
    ReportHint("%s", text);
    notifier_.Notify(platform::NoticeKind::Error, "Error", text);
    return false;
}

bool TouchSoftwareControl::MustRestoreService() const {
    std::lock_guard<std::mutex> guard(lock_);
    return restoreService_;
}

std::string TouchSoftwareControl::RememberedPanelPath() const {
    std::lock_guard<std::mutex> guard(lock_);
    return panelPath_;
}

void TouchSoftwareControl::SetRememberedPanelPath(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    panelPath_ = path;
}

}  // namespace scopewell
