#pragma once

#include <string>

namespace platform {

// The folder that holds the running program, with a trailing '/'. Files that
// ship beside the programs (config.xml, libraries) live there; it is read-only
// once installed, so nothing is written there (see UserFolders.h).
// Read from /proc/self/exe once; KORVEX_PROGRAM_DIR overrides it, which tests and
// relocated installs use, in the form AnchorPathVariables gives it.
const std::string& ProgramFolder();

// The running program's file name ("console", "panel"), for messages that
// say who speaks; read from /proc/self/exe once.
const std::string& ProgramName();

// Replaces the cached folder; for tests that need a temporary program folder.
// An empty `folder` puts back the one found as above, read again.
void OverrideProgramFolder(const std::string& folder);

}  // namespace platform
