/*
 * Records every call the dialog's presenter makes on its view into public fields, so a test can
 * drive the presenter and then read back texts, enabled and shown states, check marks, the frame
 * list and its selection, progress, and counts of front-raisings and report dialogs. Nothing is
 * drawn, and a later call for the same id overwrites the earlier one.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "diagtool/ui/ScopewellView.h"

namespace scopewell::testing_tool {

// The main dialog's state as plain values, for tests of its presenter.
class MemoryScopewellView final : public ScopewellView {
public:
    void SetText(int id, const std::string& text) override { texts[id] = text; }
    void Enable(int id, bool enable) override { enabled[id] = enable; }
    void Show(int id, bool show) override { shown[id] = show; }
    void SetChecked(int id, bool value) override { checked[id] = value; }
    void SetFrameList(const std::vector<std::string>& names, int selectedIndex) override {
        frames = names;
        selected = selectedIndex;
    }
    // Kept as the word "pass" or "fail" so tests compare a string; empty until a result is shown.
    void SetResultPicture(bool passed) override { picture = passed ? "pass" : "fail"; }
    void SetProgressRange(int top) override { progressTop = top; }
    void SetProgress(int position) override { progress = position; }
    void EnableClose(bool enable) override { closeEnabled = enable; }
    void BringToFront() override { ++broughtToFront; }
    void EndDialog() override { ended = true; }
    void RunReportDialog(const std::vector<std::string>& files, bool generic) override {
        reportAttachments = files;
        reportGenericReceiver = generic;
        ++reportDialogs;
    }

    // -1, the starting value, means nothing is selected and gives an empty string.
    std::string Selected() const { return selected >= 0 ? frames[selected] : std::string(); }
    // An id that was never set reads as disabled, not shown or empty, without adding a map entry
    // as operator[] would.
    bool IsEnabled(int id) const { return enabled.count(id) != 0 && enabled.at(id); }
    bool IsShown(int id) const { return shown.count(id) != 0 && shown.at(id); }
    std::string Text(int id) const { return texts.count(id) != 0 ? texts.at(id) : std::string(); }

    std::map<int, std::string> texts;
    std::map<int, bool> enabled;
    std::map<int, bool> shown;
    std::map<int, bool> checked;
    std::vector<std::string> frames;
    int selected = -1;
    std::string picture;
    int progressTop = 0;
    int progress = 0;
    // Starts true, like a dialog whose close stays enabled until an inspection disables it.
    bool closeEnabled = true;
    int broughtToFront = 0;
    bool ended = false;
    std::vector<std::string> reportAttachments;
    bool reportGenericReceiver = false;
    int reportDialogs = 0;
};

}  // namespace scopewell::testing_tool
