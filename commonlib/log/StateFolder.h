#pragma once

#include <optional>
#include <string>

#include "platform/files/ConfinedFolder.h"
#include "platform/files/PrivateFolders.h"

namespace KX_MT_Service {

// A folder of the user's own in this system's state folder ($XDG_STATE_HOME/
// korvex, by default ~/.local/state/korvex), where the programs keep what they
// write for the user: the program folder is read-only once installed. Only a
// real folder of this user that no one else may write to is used, reached
// through folders that are checked the same way (PrivateFolders.h).
struct StateFolder {
    const char* name;  // its name in the state folder
    const char* what;  // what messages call it
};

// The panel's and the tool's work folder: traces and the tool's work files.
inline constexpr StateFolder kWorkFolder{"{77ADD61E-E89B-49aa-89BB-8EF27F0ACF3D}", "work folder"};
// The service's log, the hardware-data records and the bulk channel's raw
// logs; Send Log collects its report files from here.
inline constexpr StateFolder kLogFolder{"log", "log folder"};
// The tool's report archives "<serial>.vsr".
inline constexpr StateFolder kReportFolder{"Report", "Report folder"};

// The folder's path without a trailing '/'; empty when the user has no home.
std::string StateFolderPath(StateFolder folder);

// Opens the folder (OpenUserStateFolder); with Make::Yes it and the folders
// above it are made (mode 0700) where missing. Files in it are then opened
// through the result. Nothing when a folder on the way is refused (said once
// on standard error), when it cannot be made or opened, or, with Make::No,
// when it is not there yet; `problem` tells which.
std::optional<platform::ConfinedFolder> OpenStateFolder(StateFolder folder, platform::ConfinedFolder::Make make,
                                                        platform::FolderProblem* problem = nullptr);

}  // namespace KX_MT_Service
