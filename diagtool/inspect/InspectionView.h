#pragma once

#include <functional>

namespace scopewell {

// The UI thread's queue: what is posted runs there, in order.
class UiLoop {
public:
    virtual ~UiLoop() = default;
    virtual void Post(std::function<void()> task) = 0;
};

// What an inspection changes on the main dialog; called on the UI thread only.
class InspectionView {
public:
    virtual ~InspectionView() = default;
    // Inspect reads "&Cancel"; frame list, Send Inspection Report and the close
    // command are disabled; the result is hidden; progress shown from 0.
    virtual void ShowInspectionStarted() = 0;
    virtual void StepProgress() = 0;
    // Progress filled and hidden, the pass or fail picture and "Result:"
    // shown, Inspect reads "&Inspect Touch Device" and is disabled.
    virtual void ShowResult(bool passed) = 0;
    // Inspect enabled when frames are listed; Send Inspection Report, the
    // frame list and the close command enabled; Calibrate 2 s later.
    virtual void RestoreControls() = 0;
};

}  // namespace scopewell
