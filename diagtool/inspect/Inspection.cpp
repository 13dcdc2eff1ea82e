/*
 * Runs one frame inspection at a time on its own thread: Start claims the running_ flag and
 * launches Run, which stops touch programs, waits for the bulk interface, diagnoses the hardware,
 * stores the result per serial, restores the panel and packs the report archive. UI changes go
 * through the loop as posted tasks. Cancel, OnFrameRemoved for the inspected path and the
 * destructor all raise the cancel signal that Run and its waits check. lock_ guards the inspected
 * path, the results and the archive path read from other threads.
 */
#include "diagtool/inspect/Inspection.h"

#include <pthread.h>

#include <system_error>

#include "commonlib/text/StringHelpers.h"
#include "diagtool/control/TouchSoftwareControl.h"
#include "diagtool/inspect/BulkInterface.h"
#include "diagtool/report/ReportLog.h"
#include "platform/hid/DevicePath.h"

namespace scopewell {

namespace {

constexpr std::uint64_t kBulkRetryMs = 1000;

}  // namespace

Inspection::Inspection(InspectionDeps deps) : deps_(std::move(deps)), signals_(deps_.clock) {}

Inspection::~Inspection() {
    // Cancelling first lets a running Run leave its waits, so the join below returns.
    signals_.RaiseCancel();
    Join();
}

void Inspection::Join() {
    if (thread_.joinable()) thread_.join();
}

bool Inspection::Start(const FrameRecord& frame) {
    // exchange returns the old value, so a Start while a run is active returns false and changes
    // nothing.
    if (running_.exchange(true)) return false;
    // The last run may have ended while its thread stays joinable; assigning a new thread to a
    // joinable std::thread would call std::terminate.
    Join();
    // A cancel left over from the last run would otherwise stop this one at once.
    signals_.ClearCancel();
    {
        std::lock_guard<std::mutex> guard(lock_);
        inspectedPath_ = frame.path;
    }
    try {
        thread_ = std::thread([this, frame] { Run(frame); });
        pthread_setname_np(thread_.native_handle(), "Inspection");
    } catch (const std::system_error& error) {
        // Released here because Run, which releases it at its end, never started.
        running_ = false;
        ReportLine("create diagnose thread fail:%s\n", error.what());
        return false;
    }
    return true;
}

void Inspection::Cancel() { signals_.RaiseCancel(); }

void Inspection::OnFrameRemoved(const std::u16string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!inspectedPath_.empty() && platform::EqualsIgnoringCase(path, inspectedPath_)) signals_.RaiseCancel();
}

std::string Inspection::LastArchivePath() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastArchive_;
}

std::optional<bool> Inspection::LastResult(const std::u16string& serial) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = results_.find(serial);
    if (it == results_.end()) return std::nullopt;
    return it->second;
}

bool Inspection::OpenBulkInterface(const std::u16string& path) {
    if (TryOpenBulkInterface(deps_.system, path).opened) {
        ReportLine("[TryToOpenBulkDevice SUCCESS]\n");
        return true;
    }
    // Until it opens, its device node reports a problem, or the user cancels.
    while (!signals_.Cancelled()) {
        const BulkOpenResult result = TryOpenBulkInterface(deps_.system, path);
        if (result.opened) return true;
        if (result.problem != 0) break;
        if (signals_.SleepUnlessCancelled(kBulkRetryMs)) break;
    }
    if (!signals_.Cancelled()) {
        ReportHint("Bulk device open failed.\n\nPlease check whether the driver is installed correctly or there is any "
                   "other application that might occupy the bulk device.");
    }
    return false;
}

void Inspection::Run(FrameRecord frame) {
    const std::string serial = KX_MT_Service::WideStringToString(frame.serial);
    UiLoop& loop = deps_.loop;
    InspectionView& view = deps_.view;
    ReportLine("[DiagnoseStart]\n");
    files_.reportFiles.clear();
    loop.Post([&view] { view.ShowInspectionStarted(); });
    ReportHint("Notes:\n\nPlease DO NOT touch the touchscreen while Scopewell is running.\n\n **** The touch function "
               "is DISABLED when Scopewell running, please manipulate with mouse/keyboard here **** ");
    const auto step = [&loop, &view] { loop.Post([&view] { view.StepProgress(); }); };

    std::string panelPath;
    TerminateTouchPrograms(deps_.processes, deps_.registry, deps_.programFolder, panelPath, deps_.terminateTimes);
    deps_.touchSoftware.SetRememberedPanelPath(panelPath);
    step();

    bool passed = false;
    if (OpenBulkInterface(frame.path) && !signals_.Cancelled()) {
        step();
        DiagnoseContext context{deps_.system, deps_.clock, deps_.notifier, signals_, deps_.settings, step, files_};
        // A cancel during diagnosis counts as not passed even when every check passed.
        passed = DiagnoseHardware(frame.path, serial, context).passed && !signals_.Cancelled();
    }
    if (passed) {
        step();
        ReportHint("Nothing unexpected found.\n\nIf the problem is not solved, click \"Send Inspection Report\" for turning to "
                   "%s.\n",
                   deps_.supportAddress.c_str());
    } else if (signals_.Cancelled()) {
        ReportHint("Diagnosis canceled\n");
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Failed and cancelled runs are stored too, as false.
        results_[frame.serial] = passed;
    }
    // Runs on every outcome, since the touch programs were stopped before any check.
    deps_.touchSoftware.RestorePanel(deps_.processes, deps_.programFolder);
    step();
    loop.Post([&view, passed] { view.ShowResult(passed); });
    ReportLine("[DiagnoseEnd]\n\n");
    // Packed from the disk: every line must be there, the last ones included.
    GetReportLog().Flush();
    files_.reportLogPath = deps_.reportLogPath;
    const std::string archive = BuildReportArchive(serial, files_, deps_.notifier);
    {
        std::lock_guard<std::mutex> guard(lock_);
        lastArchive_ = archive;
        // Cleared so a later removal of this path no longer cancels anything.
        inspectedPath_.clear();
    }
    loop.Post([&view] { view.RestoreControls(); });
    // Released last, so a new Start cannot begin before this run's archive and shared state are in
    // place.
    running_ = false;
}

}  // namespace scopewell
