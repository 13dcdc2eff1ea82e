#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "commonlib/loop/EventLoop.h"
#include "commonlib/loop/LoopNotifier.h"
#include "diagtool/control/TouchPrograms.h"
#include "diagtool/frames/FrameQueries.h"
#include "diagtool/inspect/Inspection.h"
#include "diagtool/inspect/InspectionView.h"
#include "diagtool/ui/ScopewellView.h"

namespace platform {
class Clock;
class HidSystem;
class Notifier;
class ProcessControl;
class RegistryStore;
}  // namespace platform

namespace scopewell {

class FrameWatch;
class TouchSoftwareControl;

// Requests a later start of the tool passes to the running one.
inline constexpr std::int32_t kToolRequestShow = 0;
inline constexpr std::int32_t kToolRequestClose = 1;

// The main dialog of the tool: lists the connected frames, shows one, starts
// and cancels inspections and opens the report dialog. Every call is made on
// the UI loop; device changes arrive on the watch's thread and are posted there.
// Its notices, an inspection's among them, are shown from the loop as work of
// their own, so that no handler and no worker waits on a box.
// Work posted to the loop refers to the dialog: it is destroyed once the loop
// has ended.
class CScopewellDlg final : private InspectionView, private UiLoop {
public:
    struct Links {
        KX_MT_Service::EventLoop& loop;
        platform::Clock& clock;
        ScopewellView& view;
        // Shows boxes; called on the UI thread only.
        platform::Notifier& notifier;
        platform::HidSystem& hid;
        platform::ProcessControl& processes;
        platform::RegistryStore& registry;
        TouchSoftwareControl& touchSoftware;
        std::string programFolder;  // with its trailing '/'
        bool genericReceiver = false;
        TerminateTimes terminateTimes{};
        SamplingSettings sampling{};
    };

    explicit CScopewellDlg(Links links);
    // Stops the device watch and waits for a running inspection.
    ~CScopewellDlg() override;
    CScopewellDlg(const CScopewellDlg&) = delete;
    CScopewellDlg& operator=(const CScopewellDlg&) = delete;

    // Stops the touch service, opens the report log and writes its header,
    // starts a panel that an interrupted inspection left ended, lists the
    // frames and starts watching for more.
    void OnInitDialog();
    void OnInspect();
    void OnCalibrate();
    void OnSendReport();
    // The frame list's entry `name` was chosen.
    void OnFrameSelected(const std::string& name);
    // The close command: cancels and waits for a running inspection, restores
    // the touch service and ends the dialog; a failed restore is shown first.
    void OnClose();
    // A request of a later start (kToolRequestShow, kToolRequestClose); a
    // termination signal asks to close as well. Closed this way nobody may be
    // there to answer a box: a failed restore goes to standard error.
    void OnRequest(std::int32_t request);
    void OnDeviceArrival(const std::u16string& path);
    void OnDeviceRemoval(const std::u16string& path);

    bool InspectionRunning() const { return inspection_ && inspection_->IsRunning(); }
    std::string LastArchivePath() const { return inspection_ ? inspection_->LastArchivePath() : std::string(); }

    static constexpr KX_MT_Service::TimerId kCalibrateTimer = 1;
    static constexpr std::uint32_t kStartTimerMs = 500;
    static constexpr std::uint32_t kAfterInspectionTimerMs = 2000;

private:
    // InspectionView
    void ShowInspectionStarted() override;
    void StepProgress() override;
    void ShowResult(bool passed) override;
    void RestoreControls() override;
    // UiLoop
    void Post(std::function<void()> task) override { links_.loop.Post(std::move(task)); }

    void ListFramesAtStart();
    void AddFrame(const FrameRecord& record);
    void ShowCurrentFrame(const FrameRecord& record);
    void ClearFrameView();
    // Lists the frame's display name (sorted) unless it is listed.
    void AddFrameToCombo(const std::u16string& serial);
    std::optional<FrameRecord> FindSelectedFrame() const;
    void ShowFrameList();
    void StartCalibrateTimer(std::uint32_t ms);
    void Close(bool byUser);

    Links links_;
    KX_MT_Service::LoopNotifier notices_;
    std::unique_ptr<Inspection> inspection_;
    std::unique_ptr<FrameWatch> watch_;
    std::map<std::u16string, FrameRecord> frames_;      // by serial
    std::map<std::u16string, std::u16string> paths_;    // device path to serial
    DisplayNames names_;
    std::set<std::u16string> listed_;                   // the frame list's entries, sorted
    std::optional<std::u16string> selected_;
    int progress_ = 0;
    bool closed_ = false;
};

}  // namespace scopewell
