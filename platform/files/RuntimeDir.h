#pragma once

#include <optional>
#include <string>

#include "platform/files/ConfinedFolder.h"
#include "platform/files/UserFolders.h"

namespace platform {

// The private folder of this user's local channels and lock files:
// $KORVEX_RUNTIME_DIR, else $XDG_RUNTIME_DIR/korvex, else "runtime" in this
// system's state folder under the user's home (<state home>/korvex/runtime),
// where no other user can create it first. Created with mode 0700 when
// missing. An existing folder is used only when it is a real folder of this
// user that no one else may enter. $KORVEX_RUNTIME_DIR and $XDG_RUNTIME_DIR
// are walked to as every base is (OpenBaseFolder), so a link or a folder of
// another user on the way refuses them and nothing is made behind one;
// $XDG_RUNTIME_DIR is used only when it is this user's and no one else may
// write to it; the state folder only as OpenPrivateFolder (PrivateFolders.h)
// checks it. Each call opens the folder afresh and checks it on the
// descriptor it opened: whoever makes a lock or a channel in it goes through
// that descriptor, so no link swapped on the way after the check can move it.
// Otherwise nothing, and `error` says why in one line.
std::optional<ConfinedFolder> OpenRuntimeFolder(std::string* error = nullptr);

// The path of the folder OpenRuntimeFolder opens; empty, with `error`, when it is refused.
std::string RuntimeDir(std::string* error = nullptr);

// The runtime dir that a process with the environment `lookup` chooses when
// it runs as user `uid`, $KORVEX_RUNTIME_DIR in the form NormalPath gives
// (without a '/' at its end); nothing is created or checked. Empty when neither
// variable is set and the user has no home.
std::string ChooseRuntimeDir(const EnvironmentLookup& lookup, unsigned uid);

}  // namespace platform
