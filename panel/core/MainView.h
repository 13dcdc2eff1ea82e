#pragma once

#include <string>

namespace KX_MT_Service {

// The main window as the panel's core sees it: controls addressed by their
// ids (MainControls.h). Called on the event loop only. Hidden controls keep
// their state and answer like visible ones.
class MainView {
public:
    virtual ~MainView() = default;

    virtual void SetTitle(const std::string& title) = 0;
    virtual void SetText(int control, const std::string& text) = 0;
    virtual std::string Text(int control) const = 0;
    virtual void SetEnabled(int control, bool enabled) = 0;
    virtual void SetVisible(int control, bool visible) = 0;
    virtual bool IsVisible(int control) const = 0;
    virtual void SetChecked(int control, bool checked) = 0;
    virtual bool IsChecked(int control) const = 0;
    virtual void SetSliderPosition(int control, int position) = 0;
    virtual int SliderPosition(int control) const = 0;

    // A list control: appends a line and selects it; or empties it.
    virtual void AppendListLine(int control, const std::string& line) = 0;
    virtual void ClearList(int control) = 0;
    // A combo box of entries: selects `entry`, adding it when missing.
    virtual void SelectComboEntry(int control, const std::string& entry) = 0;
    virtual void RemoveComboEntry(int control, const std::string& entry) = 0;
    // Selects the first entry, when there is one.
    virtual void SelectFirstComboEntry(int control) = 0;
    virtual void ClearCombo(int control) = 0;

    // Closes the window as its close box would.
    virtual void Close() = 0;
};

}  // namespace KX_MT_Service
