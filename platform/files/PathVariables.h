#pragma once

namespace platform {

// Makes each of the programs' variables that names a file or a folder
// (KORVEX_RUNTIME_DIR, KORVEX_PROGRAM_DIR, KORVEX_REGISTRY, KORVEX_USER_CONFIG,
// KORVEX_DIGITIZER_LOG, and KORVEX_SIM_FRAMES but for `demo`) absolute
// against the folder the program starts in, when it is given relative. Called
// once at the start, before any thread: the programs it starts in other
// folders (the diagnostic tool starts the panel in the program folder) then
// name the same files. A variable is left as it is when the working folder
// cannot be told.
void AnchorPathVariables();

}  // namespace platform
