/*
 * Holds each control's state in maps and sets keyed by its id, so a run without windows and a test
 * get the same answers. Enabled, visible and checked are stored as sets of exceptions, so an id
 * never touched reads as enabled, visible and unchecked. A combo's entries and its selection are
 * kept apart, and Text prefers the selection, so a combo reads as its selected entry. Close only
 * counts calls.
 */
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "panel/core/MainView.h"

namespace KX_MT_Service {

// The main window's controls held in memory: the view of the panel run
// without windows, and the fake that tests read. Every control starts
// enabled, visible and empty.
class MemoryMainView final : public MainView {
public:
    void SetTitle(const std::string& title) override { title_ = title; }
    void SetText(int control, const std::string& text) override { texts_[control] = text; }
    std::string Text(int control) const override {
        // A combo's selection wins over any text set on the same id.
        if (const auto combo = selected_.find(control); combo != selected_.end()) return combo->second;
        const auto it = texts_.find(control);
        return it == texts_.end() ? std::string() : it->second;
    }
    // Stored inverted: disabled_ and hidden_ hold the ids that are off, so an unknown id is
    // enabled and visible.
    void SetEnabled(int control, bool enabled) override { Flag(disabled_, control, !enabled); }
    void SetVisible(int control, bool visible) override { Flag(hidden_, control, !visible); }
    bool IsVisible(int control) const override { return hidden_.count(control) == 0; }
    void SetChecked(int control, bool checked) override { Flag(checked_, control, checked); }
    bool IsChecked(int control) const override { return checked_.count(control) != 0; }
    void SetSliderPosition(int control, int position) override { sliders_[control] = position; }
    int SliderPosition(int control) const override {
        const auto it = sliders_.find(control);
        return it == sliders_.end() ? 0 : it->second;
    }
    void AppendListLine(int control, const std::string& line) override { lists_[control].push_back(line); }
    void ClearList(int control) override { lists_[control].clear(); }
    void SelectComboEntry(int control, const std::string& entry) override {
        // Adding an entry that is already present keeps one copy, since the entries are a set.
        combos_[control].insert(entry);
        selected_[control] = entry;
    }
    void RemoveComboEntry(int control, const std::string& entry) override {
        combos_[control].erase(entry);
        // The selection is dropped only when it was the removed entry.
        if (selected_[control] == entry) selected_.erase(control);
    }
    // The entries are kept sorted; the first is the smallest.
    void SelectFirstComboEntry(int control) override {
        const auto it = combos_.find(control);
        // With entries {"B","A"} the selection becomes "A"; when there are no entries, the
        // selection stays as it was.
        if (it != combos_.end() && !it->second.empty()) selected_[control] = *it->second.begin();
    }
    void ClearCombo(int control) override {
        combos_[control].clear();
        selected_.erase(control);
    }
    // Only counts the calls; every control keeps its state.
    void Close() override { ++closes_; }

    const std::string& Title() const { return title_; }
    bool IsEnabled(int control) const { return disabled_.count(control) == 0; }
    // Returns a copy, empty for a list that was never touched.
    std::vector<std::string> ListLines(int control) const {
        const auto it = lists_.find(control);
        return it == lists_.end() ? std::vector<std::string>() : it->second;
    }
    std::set<std::string> ComboEntries(int control) const {
        const auto it = combos_.find(control);
        return it == combos_.end() ? std::set<std::string>() : it->second;
    }
    int Closes() const { return closes_; }

private:
    static void Flag(std::set<int>& set, int control, bool on) {
        if (on) set.insert(control);
        else set.erase(control);
    }

    std::string title_;
    std::map<int, std::string> texts_;
    std::set<int> disabled_;
    std::set<int> hidden_;
    std::set<int> checked_;
    std::map<int, int> sliders_;
    std::map<int, std::vector<std::string>> lists_;
    std::map<int, std::set<std::string>> combos_;
    std::map<int, std::string> selected_;
    int closes_ = 0;
};

}  // namespace KX_MT_Service
