#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/files/BaseFolder.h"
#include "platform/files/ConfinedFolder.h"

namespace platform {

// A folder on the way below a base folder, and what messages call it.
struct FolderStep {
    std::string name;
    std::string what;
};

// Opens the folder `steps` below the base folder `base` (for example
// $XDG_STATE_HOME, then "korvex", then "log") for the user's private use: the
// base as OpenBaseFolder, then each step relative to the one before without
// following a link (ConfinedFolder, Access::Private): it must be a real folder
// of this user that no one else may write to, and one that others may read is
// made 0700. With Make::Yes missing folders are made 0700, the base and its
// missing parents too. Files are then opened through the folder's descriptor,
// so no swap on the way after this check can send them elsewhere. With
// Access::OwnReadable the steps are checked the same way but made 0755 and
// left readable, for folders that others read.
std::optional<ConfinedFolder> OpenPrivateFolder(const std::string& base, const std::vector<FolderStep>& steps,
                                                ConfinedFolder::Make make, FolderProblem& problem,
                                                ConfinedFolder::Access access = ConfinedFolder::Access::Private);

// Why the user's base folders (ConfigHome, StateHome) may not be used, as
// OpenBaseFolder refuses them, in one line; empty when neither is refused.
// Nothing is made. The programs check this as they start and end on a refusal:
// without its base folders a program could keep nothing of the user's.
std::string BaseFolderRefusal();

// This system's folder of the user's settings (UserConfigFolder: "the
// settings folder") below the base folder ConfigHome, as OpenPrivateFolder.
std::optional<ConfinedFolder> OpenUserConfigFolder(ConfinedFolder::Make make, FolderProblem& problem);
// The folder `folder` in this system's state folder (UserStateFolder: "the
// state folder") below the base folder StateHome, as OpenPrivateFolder.
std::optional<ConfinedFolder> OpenUserStateFolder(const FolderStep& folder, ConfinedFolder::Make make,
                                                  FolderProblem& problem);

}  // namespace platform
