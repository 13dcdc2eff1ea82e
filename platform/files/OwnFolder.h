#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/files/ConfinedFolder.h"

namespace platform {

// What a folder that holds the user's files must be: this process's user's
// (or root's, where `rootMayOwn`), with none of the `forbiddenModeBits` set.
struct OwnFolderRule {
    bool rootMayOwn = false;
    mode_t forbiddenModeBits = S_IWGRP | S_IWOTH;
};

// The user's, writable by no one else: the folders below a base.
inline constexpr OwnFolderRule kUsersFolder{false, S_IWGRP | S_IWOTH};
// The user's or root's, writable by no one else: a base folder, where another
// user could otherwise make the system's folder first.
inline constexpr OwnFolderRule kBaseFolder{true, S_IWGRP | S_IWOTH};
// The user's, closed to everyone else: the runtime folder.
inline constexpr OwnFolderRule kClosedFolder{false, S_IRWXG | S_IRWXO};

// What the folder described by `info` is refused for under `rule`
// (OtherOwner, OthersMayWrite or OthersMayEnter); NoRefusal when it fits.
ConfinedFolder::Refusal RefusalOf(const struct stat& info, OwnFolderRule rule);

}  // namespace platform
