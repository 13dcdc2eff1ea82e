#pragma once

#include <string>

namespace KX_MT_Service {

// A folder of the user's own in this system's state folder ($XDG_STATE_HOME/
// korvex, by default ~/.local/state/korvex), where the programs keep what they
// write for the user: the program folder is read-only once installed. Only a
// real folder of this user that no one else may write to is used.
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
// Why the folder is not used although it exists (a link, a folder of another
// user or one others may write to), or that there is none without a home;
// empty when it is this user's private folder or does not exist yet.
std::string StateFolderRefusal(StateFolder folder);
// The folder exists as a private folder of this user.
bool IsPrivateStateFolder(StateFolder folder);
// Makes the folder and the folders above it (mode 0700) when missing; false
// when it cannot be made or is refused, with the reason in `error`, which is
// also said once on standard error.
bool MakeStateFolder(StateFolder folder, std::string* error = nullptr);

// The folder's path (as StateFolderPath) when it may be used: this user's
// private folder, or one not made yet. Empty when it is refused or there is
// none; why is said once on standard error and handed to `refusal`.
std::string UsableStateFolder(StateFolder folder, std::string* refusal = nullptr);
// UsableStateFolder after making the folder and those above it (mode 0700)
// where missing. A folder that cannot be made is not said here: the caller's
// own attempt fails again and says so in the caller's words.
std::string PrepareStateFolder(StateFolder folder, std::string* refusal = nullptr);

}  // namespace KX_MT_Service
