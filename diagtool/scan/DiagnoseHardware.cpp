/*
 * Runs one hardware diagnosis of a frame. It opens the device, reads its properties, checks its
 * power, collects the trace files, creates the raw sample file in the work folder, samples light
 * tables and scores the last one. Each failing step writes an advice hint to the report log and
 * returns from the inner lambda, so the cleanup after it runs on every path. The sampling
 * callbacks set the start and done signals in InspectionSignals, which this thread waits on, and
 * they also advance the progress bar.
 */
#include "diagtool/scan/DiagnoseHardware.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "commonlib/device/SqmTrace.h"
#include "commonlib/text/StringHelpers.h"
#include "diagtool/report/ReportLog.h"
#include "diagtool/report/WorkFiles.h"
#include "diagtool/scan/Evaluators.h"
#include "diagtool/scan/Vitalscan.h"

namespace scopewell {

namespace {

// The traces of the frame and the panel that are in the work folder.
void CollectTraces(const std::string& serial, ReportFiles& files) {
    // Cleared first, so reusing the same ReportFiles never lists stale traces.
    files.traces.clear();
    const std::optional<platform::ConfinedFolder> work =
        KX_MT_Service::OpenStateFolder(KX_MT_Service::kWorkFolder, platform::ConfinedFolder::Make::No);
    if (!work) return;
    // The frame's own trace comes first, then the shared "common" trace; the tests expect that
    // order.
    for (const std::string& name : {serial, std::string("common")}) {
        // Only names that open for reading are listed, and what is listed is the full trace path.
        if (work->OpenForReading(KX_MT_Service::SqmTraceName(name)).Valid()) {
            files.traces.push_back(KX_MT_Service::SqmTracePath(name));
        }
    }
}

}  // namespace

void OnSampleProgress(int frameCount, const SamplingSettings& settings, InspectionSignals& signals,
                      const std::function<void()>& stepProgress) {
    // The first table marks the start that DiagnoseHardware waits for.
    if (frameCount == 1) signals.SetSampleStarted();
    // The difference is signed, and C++ `%` of a negative multiple of ten is zero. With a warm-up
    // of 30 and counts 1 to 130, steps come at 10, 20, …, 130, 13 in all.
    if ((frameCount - settings.warmUpFrames) % 10 == 0 && stepProgress) stepProgress();
}

DiagnoseResult DiagnoseHardware(const std::u16string& path, const std::string& serial, DiagnoseContext& context) {
    DiagnoseResult result;
    InspectionSignals& signals = context.signals;
    const SamplingSettings& settings = context.settings;
    ReportLine("[DiagnoseHardware]\n");
    Vitalscan scan(context.system, context.clock);
    // A lambda, so each early return still reaches the shared StopSampling, ReleasePowerCheck and
    // Close below.
    const auto diagnose = [&] {
        if (scan.Open(path) != 0) {
            ReportHint("Open the device fail.\n");
            return;
        }
        scan.ReadProperty();
        // A cancel after reading properties ends the run without a hint.
        if (signals.Cancelled()) return;
        if (!scan.CheckPowerSupply(signals)) {
            // A power check that failed because of a cancel gets no hint.
            if (!signals.Cancelled()) {
                ReportHint("Power supply check failed.\n\nPlease check the power supply of USB cable or connect the "
                           "AC power adapter to touchscreen.");
            }
            return;
        }
        // One progress step once power has passed.
        if (context.stepProgress) context.stepProgress();
        CollectTraces(serial, context.files);
        const std::string rawName = KX_MT_Service::FileNameFromOutside(serial) + ".vsd";
        const std::string rawPath = KX_MT_Service::SqmTraceFolder() + rawName;
        // An unusable work folder has already shown its warning box by the time this returns
        // empty.
        std::optional<platform::ConfinedFolder> work = StateFolderOrWarn(KX_MT_Service::kWorkFolder, context.notifier);
        // Opening with "w+" creates or truncates the raw file before sampling; the returned stream
        // is only tested, not kept.
        if (!work || !platform::OpenStream(*work, rawName, "w+")) {
            ReportHint("Open file: %s failed:%s\n", rawPath.c_str(), std::strerror(errno));
            return;
        }
        scan.RequestRawLightMode();
        // The folder is moved into the scan. The callbacks capture settings, signals and context
        // by reference, so sampling must stop before this function returns, which the cleanup
        // below ensures.
        scan.StartSampling(
            settings.warmUpFrames, settings.lastFrame, std::move(work), rawName,
            [&](int count) { OnSampleProgress(count, settings, signals, context.stepProgress); },
            [&] { signals.SetSampleDone(); });
        const InspectionSignals::Woken started = signals.WaitSampleStarted(settings.startTimeoutMs);
        if (started != InspectionSignals::Woken::Signal) {
            // Only a timeout gives a hint; any other non-signal wake, such as a cancel, just
            // stops.
            if (started == InspectionSignals::Woken::Timeout) {
                ReportHint("Touchscreen data sample failed.\n\nReplug the touchscreen and do the diagnoses again.\n");
            }
            scan.StopSampling();
            return;
        }
        ReportLine("Vitalscan sample started.\n");
        // This wait has no timeout of its own.
        if (signals.WaitSampleDone() != InspectionSignals::Woken::Signal) {
            scan.StopSampling();
            return;
        }
        // The raw file is listed as a report file only once sampling has completed.
        context.files.reportFiles.push_back(rawPath);
        const ScoreInput table = scan.LastTable();
        // The serial chooses the rule: one scores dark emitters, the other weak receivers with the
        // threshold factor.
        const Verdict verdict = JudgesEmitters(serial)
                                    ? ScoreDarkEmitters(table, settings.allowedLoss)
                                    : ScoreWeakReceivers(table, settings.thresholdFactor, settings.allowedLoss);
        result.score = verdict.score;
        // Set only when sampling completed, so earlier failures leave it false.
        result.dataCheckFailed = !verdict.passed;
        ReportLine("Vitalscan sample completed. Score:%d\n", verdict.score);
        if (!verdict.passed) {
            ReportHint("Touchscreen data check failed.\n\nPlease make sure the touchscreen is clear and NO TOUCH "
                       "happens.\n\nIf the checking still failed, please click \"Reset Touchscreen Data\" to reset,and "
                       "then do the diagnoses again.\n\nNotes: Please DO NOT touch the touchscreen while doing the "
                       "reset.\n");
            return;
        }
        ReportLine("[DiagnoseHardware SUCCESS]\n");
        result.passed = true;
    };
    diagnose();
    // Also runs after success and after paths that already stopped sampling, so StopSampling may
    // be called twice.
    scan.StopSampling();
    scan.ReleasePowerCheck();
    scan.Close();
    return result;
}

}  // namespace scopewell
