#pragma once

#include <optional>
#include <string>

#include "platform/files/ConfinedFolder.h"
#include "platform/files/PrivateFolders.h"

namespace KX_MT_Service {

// The panel's entry in the desktop's autostart folder: "Gestara.desktop",
// whose Exec line starts the panel hidden ("<panel path>" /s). It is the
// user's file like every other: read and written only through the checked
// "autostart" folder below the settings base (both the user's, writable by no
// one else), a regular file only, never through a link, and 0644 as the
// desktop's convention has it.
class AutostartEntry {
public:
    // `base` is the settings base folder the "autostart" folder lies in;
    // `panelPath` the panel program the entry starts.
    AutostartEntry(std::string base, std::string panelPath);

    // $XDG_CONFIG_HOME, else ~/.config.
    static std::string DefaultBase();
    // The Exec value for `panelPath`, quoted and escaped as desktop entries want.
    static std::string ExecLine(const std::string& panelPath);

    // "<base>/autostart/Gestara.desktop".
    std::string File() const;
    // True when the entry is a regular file that starts this panel (its Exec
    // line exactly ours: file names are case-sensitive) and is not hidden. Anything else there (a link,
    // a pipe, a device, a folder) is not read, and the read never waits.
    bool IsEnabled() const;
    // Writes the entry (atomically, replacing whatever stood at its name) or
    // deletes it; false when that failed, with `failure` (when given) naming
    // the entry and why. A refused folder is also said once on standard error.
    bool Set(bool enable, std::string* failure = nullptr) const;

private:
    // The checked autostart folder; `problem` says why there is none.
    std::optional<platform::ConfinedFolder> OpenFolder(platform::ConfinedFolder::Make make,
                                                       platform::FolderProblem& problem) const;

    std::string base_;
    std::string panelPath_;
};

}  // namespace KX_MT_Service
