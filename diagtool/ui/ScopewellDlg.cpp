/*
 * Presents the tool's main dialog: it keeps the connected frames by serial and by device path,
 * shows one of them through the view, and hands inspections to an Inspection object that reports
 * back through the InspectionView methods. OnInitDialog has to run first, since it stops the touch
 * service, opens the report log, creates the inspection and starts the device watch, whose
 * arrivals and removals are posted to the UI loop. A one-shot timer enables Calibrate after the
 * start and after each run. Close runs its teardown once; a later close request only ends the
 * dialog again.
 */
#include "diagtool/ui/ScopewellDlg.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "commonlib/mail/ReportMailSettings.h"
#include "commonlib/text/StringHelpers.h"
#include "diagtool/control/TouchSoftwareControl.h"
#include "diagtool/frames/FrameWatch.h"
#include "diagtool/report/ReportHeader.h"
#include "diagtool/report/ReportLog.h"
#include "diagtool/report/WorkFiles.h"
#include "platform/hid/DevicePath.h"
#include "platform/notifier/Notifier.h"
#include "platform/process/ProcessControl.h"

namespace scopewell {
namespace {

using KX_MT_Service::StringToWideString;
using KX_MT_Service::WideStringToString;

// Added to the progress per StepProgress, capped at lastFrame + 40; with a range of 170 the bar is
// full after 17 steps.
constexpr int kProgressStep = 10;

}  // namespace

CScopewellDlg::CScopewellDlg(Links links) : links_(std::move(links)), notices_(links_.loop, links_.notifier) {}

// The watch goes first, so no more arrivals or removals are posted that would reach the inspection
// after it is gone.
CScopewellDlg::~CScopewellDlg() {
    watch_.reset();
    inspection_.reset();
}

void CScopewellDlg::OnInitDialog() {
    links_.touchSoftware.StopTouchService();
    StartCalibrateTimer(kStartTimerMs);
    // Same top as ShowInspectionStarted and ShowResult use, so the bar's range never changes
    // between runs.
    links_.view.SetProgressRange(links_.sampling.lastFrame + 40);
    links_.view.Show(kProgress, false);
    links_.view.Show(kResultLabel, false);
    links_.view.Show(kResultPicture, false);
    links_.view.Enable(kSendReport, false);

    std::string logPath;
    // When the work file cannot be opened the report log stays closed and the dialog still starts.
    if (KX_MT_Service::TraceFile file = OpenWorkFile("Scopewell.log", "w+", notices_, &logPath)) {
        GetReportLog().Open(std::move(file));
    }
    WriteReportHeader(links_.registry, links_.programFolder, std::time(nullptr));
    // Saves that failed before the log opened (the service's stop above).
    GetReportLog().WriteKept();
    // Advice the service stop collected is written as hints after the header, in the order it was
    // taken.
    for (const std::string& advice : links_.touchSoftware.TakeStopAdvice()) ReportHint("%s", advice.c_str());
    // Nothing inspects yet: a panel that a killed tool's inspection ended runs again now.
    links_.touchSoftware.RestorePanel(links_.processes, links_.programFolder);

    const std::string support =
        KX_MT_Service::ReadReportMailSettings(links_.registry, KX_MT_Service::ReportMailProgram::Tool).receiver;
    // The dialog is passed twice, once as each of its private bases, InspectionView and UiLoop.
    inspection_ = std::make_unique<Inspection>(InspectionDeps{
        links_.hid, links_.clock, notices_, links_.processes, links_.registry, links_.touchSoftware, *this,
        *this, links_.programFolder, logPath, support, links_.sampling, links_.terminateTimes});

    ListFramesAtStart();
    KX_MT_Service::EventLoop& loop = links_.loop;
    // Each callback copies the path into a task posted to the loop, so OnDeviceArrival and
    // OnDeviceRemoval run on the UI thread and never on the watch's thread.
    watch_ = std::make_unique<FrameWatch>(
        links_.hid,
        [this, &loop](const std::u16string& path) { loop.Post([this, path] { OnDeviceArrival(path); }); },
        [this, &loop](const std::u16string& path) { loop.Post([this, path] { OnDeviceRemoval(path); }); });
    watch_->Start();
    links_.view.SetChecked(kPowerSaving, true);
    links_.view.SetChecked(kSmoothOptimization, true);
}

void CScopewellDlg::ListFramesAtStart() {
    const std::vector<std::u16string> paths = ListFrames(links_.hid);
    if (paths.empty()) {
        ClearFrameView();
        ReportLine("[NO DEVICE Connected.]\n\n");
        return;
    }
    links_.view.Enable(kInspect, true);
    links_.view.Enable(kCalibrate, true);
    for (const std::u16string& path : paths) {
        if (const std::optional<FrameRecord> record = QueryFrame(links_.hid, path)) {
            AddFrame(*record);
            AddFrameToCombo(record->serial);
        }
    }
    // frames_ is ordered by serial, so the frame shown first has the smallest serial:
    // "KX0000000042" sorts before "rv1234ab" because capitals sort before small letters.
    if (!frames_.empty()) ShowCurrentFrame(frames_.begin()->second);
}

void CScopewellDlg::AddFrame(const FrameRecord& record) {
    frames_[record.serial] = record;
    paths_[record.path] = record.serial;
}

// listed_ is a set, so a name already listed is not added twice; the whole list is sent to the
// view each time.
void CScopewellDlg::AddFrameToCombo(const std::u16string& serial) {
    listed_.insert(names_.NameOf(serial));
    ShowFrameList();
}

void CScopewellDlg::ShowFrameList() {
    std::vector<std::string> names;
    int selected = -1;
    for (const std::u16string& name : listed_) {
        // The index is the selected name's position in the sorted set; it stays -1 when nothing is
        // selected or that name is no longer listed.
        if (selected_ && *selected_ == name) selected = static_cast<int>(names.size());
        names.push_back(WideStringToString(name));
    }
    links_.view.SetFrameList(names, selected);
}

void CScopewellDlg::ShowCurrentFrame(const FrameRecord& record) {
    // A frame never inspected has no last result, which hides the picture and the label.
    const std::optional<bool> result = inspection_->LastResult(record.serial);
    if (result) links_.view.SetResultPicture(*result);
    links_.view.Show(kResultPicture, result.has_value());
    links_.view.Show(kResultLabel, result.has_value());
    // selected_ is set before AddFrameToCombo, so the list it sends already marks this frame.
    selected_ = names_.NameOf(record.serial);
    AddFrameToCombo(record.serial);
    links_.view.SetText(kSupportPoints, std::to_string(SupportedTouchPoints(record.firmware)));
    ReportLine("[CurrentDevice: SN:[%s]\n", WideStringToString(record.serial).c_str());
    WriteUsbTree(links_.hid, record.path);
}

void CScopewellDlg::ClearFrameView() {
    listed_.clear();
    selected_.reset();
    ShowFrameList();
    links_.view.SetText(kSupportPoints, "");
    links_.view.SetText(kInspect, kInspectText);
    links_.view.Enable(kInspect, false);
    links_.view.Enable(kCalibrate, false);
    links_.view.Show(kResultPicture, false);
    links_.view.Show(kResultLabel, false);
}

// Goes from name to serial to record; any missing link gives nullopt, and OnInspect then does
// nothing.
std::optional<FrameRecord> CScopewellDlg::FindSelectedFrame() const {
    if (!selected_) return std::nullopt;
    const std::optional<std::u16string> serial = names_.SerialOf(*selected_);
    if (!serial) return std::nullopt;
    const auto it = frames_.find(*serial);
    if (it == frames_.end()) return std::nullopt;
    return it->second;
}

void CScopewellDlg::OnDeviceArrival(const std::u16string& path) {
    int error = 0;
    const std::optional<FrameRecord> record = QueryFrame(links_.hid, path, &error);
    if (!record) {
        ReportLine("[ERROR]Get device of [%s] fail:%d.\n", WideStringToString(path).c_str(), error);
    } else {
        AddFrame(*record);
        links_.view.Enable(kInspect, true);
        // A frame must not be handed to the panel while another is inspected.
        if (!InspectionRunning()) links_.view.Enable(kCalibrate, true);
        // An arriving frame becomes the shown and selected one, even while another is inspected.
        ShowCurrentFrame(*record);
    }
    // Logged whether the query worked or not; the serial part is empty on failure.
    ReportLine("[DeviceConnected:%s,[%s]]\n", WideStringToString(path).c_str(),
               record ? WideStringToString(record->serial).c_str() : "");
}

void CScopewellDlg::OnDeviceRemoval(const std::u16string& path) {
    // The inspection hears every removal, also of paths the dialog never listed, and judges itself
    // whether it concerns its frame.
    if (inspection_) inspection_->OnFrameRemoved(path);
    // A removal may name the path in other capitals than the arrival did, so paths_ is searched
    // case-insensitively rather than with find.
    const auto known = std::find_if(paths_.begin(), paths_.end(), [&path](const auto& entry) {
        return platform::EqualsIgnoringCase(entry.first, path);
    });
    // A path that was never listed leaves the view and the log unchanged.
    if (known == paths_.end()) return;
    const std::u16string serial = known->second;
    listed_.erase(names_.NameOf(serial));
    frames_.erase(serial);
    if (listed_.empty()) {
        ClearFrameView();
    } else {
        // Selection falls to the first name in sorted order.
        selected_ = *listed_.begin();
        const std::optional<std::u16string> shown = names_.SerialOf(*selected_);
        const auto record = shown ? frames_.find(*shown) : frames_.end();
        if (record != frames_.end()) ShowCurrentFrame(record->second);
        else ShowFrameList();
    }
    ReportLine("[DeviceDisconneted:%s,[%s]]\n", WideStringToString(path).c_str(), WideStringToString(serial).c_str());
}

void CScopewellDlg::OnFrameSelected(const std::string& name) {
    // An empty name, a name with no serial or a frame already gone leaves the view as it is.
    if (name.empty()) return;
    const std::optional<std::u16string> serial = names_.SerialOf(StringToWideString(name));
    if (!serial) return;
    const auto record = frames_.find(*serial);
    if (record != frames_.end()) ShowCurrentFrame(record->second);
}

void CScopewellDlg::OnInspect() {
    // The same button starts and cancels: pressed while a run is going it only cancels.
    if (InspectionRunning()) {
        inspection_->Cancel();
        return;
    }
    const std::optional<FrameRecord> frame = FindSelectedFrame();
    if (!frame) return;
    // Calibrate is disabled only when Start reports that the run began.
    if (inspection_->Start(*frame)) links_.view.Enable(kCalibrate, false);
}

void CScopewellDlg::OnCalibrate() {
    // programFolder ends with '/', so the program name is appended directly.
    const std::string panel = links_.programFolder + "panel";
    std::string error;
    if (links_.processes.StartDetached(panel, {"/calibrate"}, links_.programFolder, error)) return;
    char text[1024];
    // snprintf cuts the text at 1023 characters and its terminator.
    std::snprintf(text, sizeof(text), "ShellExecute: %s,ret:[%d], lastError:%s\n", panel.c_str(), 0, error.c_str());
    // Sent through notices_, so the box appears later from the loop, not inside this handler.
    notices_.Notify(platform::NoticeKind::Error, "Error", text);
}

void CScopewellDlg::OnSendReport() {
    // LastArchivePath is empty when the last run saved no archive; the report dialog then gets one
    // empty entry.
    links_.view.RunReportDialog({LastArchivePath()}, links_.genericReceiver);
}

void CScopewellDlg::OnClose() { Close(true); }

void CScopewellDlg::OnRequest(std::int32_t request) {
    // Any other request value is ignored.
    if (request == kToolRequestShow) links_.view.BringToFront();
    if (request == kToolRequestClose) Close(false);
}

void CScopewellDlg::Close(bool byUser) {
    if (closed_) {
        // A close from outside ends one that waits on the user's box.
        if (!byUser) links_.view.EndDialog();
        return;
    }
    // Set first, so the cancel, join and restore below run only once.
    closed_ = true;
    if (inspection_) {
        inspection_->Cancel();
        // Joining before the restore means the service comes back only after the run has ended.
        inspection_->Join();
    }
    std::string advice;
    // byUser decides where a failed restore is told: a box for the user, standard error otherwise.
    if (!links_.touchSoftware.RestoreTouchService(&advice)) {
        if (byUser) links_.notifier.Notify(platform::NoticeKind::Error, "Error", advice);
        else platform::ConsoleNotifier().Notify(platform::NoticeKind::Error, "Scopewell", advice);
    }
    // A pending Calibrate timer must not fire on a dialog that is ending.
    links_.loop.KillTimer(kCalibrateTimer);
    links_.view.EndDialog();
}

void CScopewellDlg::StartCalibrateTimer(std::uint32_t ms) {
    // One-shot: the callback kills its own timer, and enables Calibrate only when a frame is known
    // and nothing is inspected.
    links_.loop.SetTimer(kCalibrateTimer, ms, [this] {
        if (!frames_.empty() && !InspectionRunning()) links_.view.Enable(kCalibrate, true);
        links_.loop.KillTimer(kCalibrateTimer);
    });
}

void CScopewellDlg::ShowInspectionStarted() {
    ScopewellView& view = links_.view;
    view.SetText(kInspect, kCancelText);
    view.Enable(kInspect, true);
    view.Enable(kFrameList, false);
    view.Enable(kSendReport, false);
    view.Enable(kCalibrate, false);
    view.EnableClose(false);
    view.Show(kResultPicture, false);
    view.Show(kResultLabel, false);
    // Each run starts its bar from 0.
    progress_ = 0;
    view.SetProgressRange(links_.sampling.lastFrame + 40);
    view.SetProgress(0);
    view.Show(kProgress, true);
}

void CScopewellDlg::StepProgress() {
    // Capped, so extra steps never pass the range's top.
    progress_ = std::min(progress_ + kProgressStep, links_.sampling.lastFrame + 40);
    links_.view.SetProgress(progress_);
}

void CScopewellDlg::ShowResult(bool passed) {
    ScopewellView& view = links_.view;
    view.SetText(kInspect, kInspectText);
    view.Enable(kInspect, false);
    // The bar is filled to its top before it is hidden.
    progress_ = links_.sampling.lastFrame + 40;
    view.SetProgress(progress_);
    view.Show(kProgress, false);
    view.SetResultPicture(passed);
    view.Show(kResultPicture, true);
    view.Show(kResultLabel, true);
}

void CScopewellDlg::RestoreControls() {
    // Calibrate is not enabled here but 2000 ms later by the timer.
    StartCalibrateTimer(kAfterInspectionTimerMs);
    // Inspect stays disabled when every frame went during the run.
    links_.view.Enable(kInspect, !frames_.empty());
    links_.view.Enable(kSendReport, true);
    links_.view.Enable(kFrameList, true);
    links_.view.EnableClose(true);
}

}  // namespace scopewell
