#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "diagtool/report/ReportArchive.h"
#include "diagtool/scan/InspectionSignals.h"
#include "platform/clock/Clock.h"

namespace platform {
class HidSystem;
class Notifier;
}  // namespace platform

namespace scopewell {

// The sampling parameters of the main dialog, fixed from its construction.
struct SamplingSettings {
    float thresholdFactor = 20.0f;
    int allowedLoss = 12;
    int warmUpFrames = 30;
    int lastFrame = 130;
    std::uint64_t startTimeoutMs = 15000;
};

// What the diagnosis needs of the main dialog.
struct DiagnoseContext {
    platform::HidSystem& system;
    platform::Clock& clock;
    platform::Notifier& notifier;
    InspectionSignals& signals;
    SamplingSettings settings;
    // Advances the progress bar one step.
    std::function<void()> stepProgress;
    // The raw sample file and the panel's traces of this inspection.
    ReportFiles& files;
};

struct DiagnoseResult {
    bool passed = false;
    bool dataCheckFailed = false;
    int score = 0;  // set once sampling completed
};

// Opens the frame itself, checks its power, samples its raw light into
// "<serial>.vsd" in the work folder and scores the last table.
DiagnoseResult DiagnoseHardware(const std::u16string& path, const std::string& serial, DiagnoseContext& context);

// The progress callback of sampling: the first table signals the start, every
// tenth table from the warm-up on advances the progress bar.
void OnSampleProgress(int frameCount, const SamplingSettings& settings, InspectionSignals& signals,
                      const std::function<void()>& stepProgress);

}  // namespace scopewell
