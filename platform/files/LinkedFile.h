#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/files/ConfinedFolder.h"
#include "platform/files/UniqueFd.h"

namespace platform {

// The regular file a symbolic link of the user's leads to, where it is safe
// to read it and to save over it: its folder, opened and checked, its name
// there, and the file open for reading.
struct LinkedFile {
    ConfinedFolder folder;
    std::string name;
    UniqueFd file;

    std::string Path() const { return folder.PathOf(name); }
};

// Follows the link `name` in `folder` (a checked folder of the user's) to a
// file that is safe to read and to save over. Each link on the way must be
// the user's or root's; its target's folder is walked to as OpenBaseFolder
// walks a base (every folder and link met the user's or root's, each link
// resolved by hand) and must itself be the user's and writable by no one
// else; the file is opened relative to that folder's descriptor without
// following a link, and must be a regular file of the user's that no one else
// may write. A swap after the check cannot redirect the open, and no one else
// can swap anything in that folder. Nothing, with `why` saying what is at
// fault ("<path> belongs to uid 1001", "<path> does not exist", "the folder
// <dir> belongs to uid 1001: nothing is written there", ...), when it is not
// safe or cannot be done.
std::optional<LinkedFile> FollowOwnLink(const ConfinedFolder& folder, std::string_view name, std::string& why);

}  // namespace platform
