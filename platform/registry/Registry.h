#pragma once

#include <string>

#include "platform/registry/FileRegistryStore.h"

namespace platform {

// $KORVEX_REGISTRY, else registry.xml in the user's settings folder
// ($XDG_CONFIG_HOME/korvex, by default ~/.config/korvex); empty when there is
// no home folder to put it in.
std::string DefaultRegistryPath();

// The registry of this process: the file store at DefaultRegistryPath(),
// opened on first use; the user's settings folder is checked as
// OpenUserConfigFolder (PrivateFolders.h) says.
FileRegistryStore& Registry();

}  // namespace platform
