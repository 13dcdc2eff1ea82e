#pragma once

#include <functional>
#include <string>

namespace platform {

// The private folder of this user's local channels and lock files:
// $KORVEX_RUNTIME_DIR, else $XDG_RUNTIME_DIR/korvex, else /tmp/korvex-<uid>.
// Created with mode 0700 when missing. An existing folder is used only when it
// belongs to this user and no one else may enter it; otherwise the result is
// empty and `error` says why.
std::string RuntimeDir(std::string* error = nullptr);

// The runtime dir that a process with the environment `lookup` reads (null
// for an unset name) and user `uid` chooses; nothing is created or checked.
std::string ChooseRuntimeDir(const std::function<const char*(const char*)>& lookup, unsigned uid);

}  // namespace platform
