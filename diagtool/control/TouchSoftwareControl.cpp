/*
 * Implements TouchSoftwareControl. At the tool's start, the service's state decides whether the
 * close must start it again. That decision is kept in restoreService_ under lock_ and mirrored in
 * a registry mark. At close, RestoreTouchService closes the app-notify channel, starts the service
 * when needed, and clears both records. RestorePanel starts the panel from the path held in
 * memory, or failing that from the registry, then clears both. Failures of the stop step become
 * advice strings, kept until TakeStopAdvice.
 */
#include "diagtool/control/TouchSoftwareControl.h"

#include <cstdio>

#include "diagtool/control/ServiceWaits.h"
#include "diagtool/control/TouchPrograms.h"
#include "commonlib/log/OnceNotice.h"
#include "diagtool/report/ReportLog.h"
#include "platform/registry/RegistryStore.h"

namespace scopewell {

using platform::ServiceState;

namespace {

// Why a running service is not stopped when its restore cannot be saved.
constexpr const char* kRestoreNotSaved = "the mark to start it again could not be saved";

// The text is limited to a 512-byte buffer; snprintf truncates anything longer. Arguments fill the
// format's two %s in the order name, then error.
std::string Format(const char* format, const char* name, const std::string& error) {
    char text[512];
    std::snprintf(text, sizeof(text), format, name, error.c_str());
    return text;
}

}  // namespace

TouchSoftwareControl::TouchSoftwareControl(platform::ServiceControl& services, platform::Clock& clock,
                                           platform::RegistryStore& registry)
    : services_(services), clock_(clock), registry_(registry) {}

TouchSoftwareControl::~TouchSoftwareControl() {
    // Closes the channel only if RestoreTouchService has not taken it already.
    if (channel_) channel_->Close();
}

bool TouchSoftwareControl::StopTouchService() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The channel is made once and opened under the lock; RestoreTouchService swaps it out
        // under the same lock.
        if (!channel_) channel_ = std::make_unique<KX_MT_Service::AppNotifyChannel>();
        channel_->Open(KX_MT_Service::kAppNotifyClientChannel, KX_MT_Service::kAppNotifyServerChannel);
    }
    // A tool killed before its close left the service stopped.
    const bool left =
        registry_.GetDword(platform::RegistryHive::CurrentUser, kRestoreKey, kServiceRestoreValue).value_or(0) != 0;
    std::string error;
    std::string advice;
    // Stays false on a failed query, and the registry mark is then left as found, since
    // MarkServiceRestore is called only in the else branch.
    bool restore = false;
    if (const auto status = services_.Query(kTouchServiceName, error); !status) {
        advice = Format("Query %s service status fail:%s.\n", kTouchServiceName, error);
    } else {
        switch (status->state) {
            case ServiceState::Stopped:
            case ServiceState::StopPending:
                // Already stopped: restored only when an earlier tool's mark is set, so a service
                // stopped by anyone else stays stopped.
                restore = left;
                break;
            case ServiceState::StartPending:
            case ServiceState::Running:
                // Saved first: a tool killed while it waits for the stop, or
                // later, leaves the start to the next one. Unsaved, nothing
                // would start it again: it is left running.
                if (!MarkServiceRestore(true)) {
                    advice = Format("Stop %s service fail:%s; it is left running. \n", kTouchServiceName,
                                    kRestoreNotSaved);
                    KX_MT_Service::SayOnce(std::string("the ") + kTouchServiceName +
                                           " service is left running: " + kRestoreNotSaved);
                    break;
                }
                // True only when the stop finished; on failure the mark saved just above is
                // removed again below.
                restore = StopServiceAndWait(services_, clock_, kTouchServiceName, error);
                if (!restore) advice = Format("Stop %s service fail:%s. \n", kTouchServiceName, error);
                break;
            case ServiceState::Paused:
            case ServiceState::PausePending:
            case ServiceState::ContinuePending:
                // A paused service is not stopped, yet is marked; the close's start then returns
                // at once, because StartServiceAndWait only starts a service that is stopped or
                // stop-pending.
                restore = true;
                break;
        }
        // Brings the mark in line with the decision; its result is not checked here.
        MarkServiceRestore(restore);
    }
    std::lock_guard<std::mutex> guard(lock_);
    restoreService_ = restore;
    if (!advice.empty()) stopAdvice_.push_back(advice);
    // Always true: every failure reaches the caller only as advice.
    return true;
}

std::vector<std::string> TouchSoftwareControl::TakeStopAdvice() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> advice;
    // The swap leaves the stored list empty, so each advice is taken once.
    advice.swap(stopAdvice_);
    return advice;
}

bool TouchSoftwareControl::RestoreTouchService(std::string* advice) {
    std::unique_ptr<KX_MT_Service::AppNotifyChannel> channel;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Taken out under the lock and closed outside it; a later call or the destructor finds
        // none.
        channel.swap(channel_);
        if (!restoreService_) {
            if (channel) channel->Close();
            return true;
        }
    }
    if (channel) channel->Close();
    std::string error;
    if (StartServiceAndWait(services_, clock_, kTouchServiceName, error)) {
        // The mark and the flag are cleared only after a successful start; on failure both stay,
        // so a later call or the next tool retries.
        MarkServiceRestore(false);
        std::lock_guard<std::mutex> guard(lock_);
        restoreService_ = false;
        return true;
    }
    char text[512];
    std::snprintf(text, sizeof(text),
                  "\"%s\" service restore fail.\nRestart it manually please.\nStartMenu -> enter \"services.msc\" int "
                  "the search bar -> find \"%s\" service and start it.\n",
                  kTouchServiceName, kTouchServiceName);
    // The same text goes to the report log and to the caller.
    ReportHint("%s", text);
    if (advice) *advice = text;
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

void TouchSoftwareControl::RestorePanel(platform::ProcessControl& processes, const std::string& programFolder) {
    // This tool's own path first; the registry holds one stored by an interrupted run.
    std::string panel = RememberedPanelPath();
    if (panel.empty()) {
        panel = registry_.GetString(platform::RegistryHive::CurrentUser, kRestoreKey, kRestoreValue).value_or("");
    }
    if (panel.empty()) return;
    // The restart's result is ignored: both records are cleared anyway, so the panel is started at
    // most once.
    RestartPanel(processes, panel, programFolder);
    SetRememberedPanelPath("");
    registry_.SetString(platform::RegistryHive::CurrentUser, kRestoreKey, kRestoreValue, "");
}

bool TouchSoftwareControl::MarkServiceRestore(bool pending) {
    const bool marked =
        registry_.GetDword(platform::RegistryHive::CurrentUser, kRestoreKey, kServiceRestoreValue).value_or(0) != 0;
    // Nothing is written when the stored mark already agrees; any nonzero value counts as set. For
    // example, with pending false and no value stored, it returns true without calling
    // DeleteValue.
    if (pending == marked) return true;
    if (pending) return registry_.SetDword(platform::RegistryHive::CurrentUser, kRestoreKey, kServiceRestoreValue, 1);
    return registry_.DeleteValue(platform::RegistryHive::CurrentUser, kRestoreKey, kServiceRestoreValue);
}

}  // namespace scopewell
