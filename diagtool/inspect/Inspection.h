#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "diagtool/control/TouchPrograms.h"
#include "diagtool/frames/FrameQueries.h"
#include "diagtool/inspect/InspectionView.h"
#include "diagtool/report/ReportArchive.h"
#include "diagtool/scan/DiagnoseHardware.h"
#include "diagtool/scan/InspectionSignals.h"

namespace platform {
class HidSystem;
class Notifier;
class ProcessControl;
class RegistryStore;
}  // namespace platform

namespace scopewell {

class TouchSoftwareControl;

// What an inspection works with; all outlive the Inspection.
struct InspectionDeps {
    platform::HidSystem& system;
    platform::Clock& clock;
    platform::Notifier& notifier;
    platform::ProcessControl& processes;
    platform::RegistryStore& registry;
    TouchSoftwareControl& touchSoftware;
    UiLoop& loop;
    InspectionView& view;
    std::string programFolder;  // with its trailing '/'
    std::string reportLogPath;
    // The support address the report dialog presets, named in the closing advice.
    std::string supportAddress;
    SamplingSettings settings;
    TerminateTimes terminateTimes;
};

// One inspection at a time on its own thread: ends the touch programs, makes
// sure the bulk interface can be opened, diagnoses the frame, restarts the
// panel and packs the report archive. View changes are posted to the UI loop.
class Inspection {
public:
    explicit Inspection(InspectionDeps deps);
    // Cancels a running inspection and waits for its thread.
    ~Inspection();
    Inspection(const Inspection&) = delete;
    Inspection& operator=(const Inspection&) = delete;

    // Starts inspecting the frame; false while one runs or when the thread
    // cannot be made (a report line says why).
    bool Start(const FrameRecord& frame);
    void Cancel();
    bool IsRunning() const { return running_; }
    // A removed frame cancels its inspection (paths compare without case).
    void OnFrameRemoved(const std::u16string& path);
    // Waits for the thread of the last inspection to end.
    void Join();

    std::string LastArchivePath() const;
    // The result of the serial's last inspection since the tool started.
    std::optional<bool> LastResult(const std::u16string& serial) const;

private:
    void Run(FrameRecord frame);
    // True when the bulk interface opened; false when cancelled or it cannot.
    bool OpenBulkInterface(const std::u16string& path);

    InspectionDeps deps_;
    InspectionSignals signals_;
    std::atomic<bool> running_{false};
    std::thread thread_;
    mutable std::mutex lock_;
    std::u16string inspectedPath_;
    std::string lastArchive_;
    std::map<std::u16string, bool> results_;
    ReportFiles files_;
};

}  // namespace scopewell
