#pragma once

#include <string>

namespace KX_MT_Service {

// The panel's entry in the desktop's autostart folder: "Gestara.desktop",
// whose Exec line starts the panel hidden ("<panel path>" /s).
class AutostartEntry {
public:
    // `file` is the entry's path; `panelPath` the panel program it starts.
    AutostartEntry(std::string file, std::string panelPath);

    // $XDG_CONFIG_HOME/autostart/Gestara.desktop, else the same under ~/.config.
    static std::string DefaultFile();
    // The Exec value for `panelPath`, quoted and escaped as desktop entries want.
    static std::string ExecLine(const std::string& panelPath);

    // True when the entry starts this panel (Exec compared ignoring case) and
    // is not hidden.
    bool IsEnabled() const;
    // Writes the entry (atomically) or deletes it; false when that failed.
    bool Set(bool enable) const;

private:
    std::string file_;
    std::string panelPath_;
};

}  // namespace KX_MT_Service
