#pragma once

#include <string>
#include <vector>

namespace scopewell {

// The main dialog's controls, by their ids in the dialog.
enum ToolControl : int {
    kPowerSaving = 1000,
    kSmoothOptimization = 1001,
    kCalibrate = 1002,
    kInspect = 1008,
    kResultPicture = 1017,
    kProgress = 1024,
    kSendReport = 1043,
    kFrameList = 1045,
    kSupportPoints = 1052,
    kResultLabel = 1053,
};

inline constexpr const char* kInspectText = "&Inspect Touch Device";
inline constexpr const char* kCancelText = "&Cancel";

// The main dialog as its presenter sees it. Called on the UI thread only.
class ScopewellView {
public:
    virtual ~ScopewellView() = default;

    // Window text of a button or of the support-points box.
    virtual void SetText(int id, const std::string& text) = 0;
    virtual void Enable(int id, bool enable) = 0;
    virtual void Show(int id, bool show) = 0;
    virtual void SetChecked(int id, bool checked) = 0;
    // The frame list's entries, in the order shown, and the one selected
    // (-1: none, the list shows no text).
    virtual void SetFrameList(const std::vector<std::string>& names, int selected) = 0;
    virtual void SetResultPicture(bool passed) = 0;
    virtual void SetProgressRange(int top) = 0;
    virtual void SetProgress(int position) = 0;
    // The close command of the window (its title bar's close button).
    virtual void EnableClose(bool enable) = 0;
    virtual void BringToFront() = 0;
    // Ends the dialog: the program's loop ends after it.
    virtual void EndDialog() = 0;
    // Runs the "Send Inspection Report" dialog modally with the files attached.
    virtual void RunReportDialog(const std::vector<std::string>& attachments, bool genericReceiver) = 0;
};

}  // namespace scopewell
