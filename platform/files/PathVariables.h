#pragma once

#include <array>

namespace platform {

// The programs' variables that name a file or a folder. Each reader takes its
// name from here, so that AnchorPathVariables knows every one.
inline constexpr const char* kRuntimeDirVariable = "KORVEX_RUNTIME_DIR";
inline constexpr const char* kProgramDirVariable = "KORVEX_PROGRAM_DIR";
inline constexpr const char* kRegistryVariable = "KORVEX_REGISTRY";
inline constexpr const char* kUserConfigVariable = "KORVEX_USER_CONFIG";
inline constexpr const char* kDigitizerLogVariable = "KORVEX_DIGITIZER_LOG";
// A scenario file, or kBuiltInScenario.
inline constexpr const char* kSimFramesVariable = "KORVEX_SIM_FRAMES";
inline constexpr const char* kBuiltInScenario = "demo";

inline constexpr std::array kPathVariables = {kRuntimeDirVariable,  kProgramDirVariable,   kRegistryVariable,
                                              kUserConfigVariable,  kDigitizerLogVariable, kSimFramesVariable};

// Puts each of kPathVariables (KORVEX_SIM_FRAMES but for kBuiltInScenario) in
// one form: absolute against the folder the program starts in when given
// relative, then normalised by its text (NormalPath: ".", ".." and repeated
// '/' gone), so that "../prog" names the folder a user reads in it even where
// a ".." follows a link. Called once at the start, before any thread: the
// programs it starts in other folders (the diagnostic tool starts the panel
// in the program folder) then name the same files, and a folder made from the
// value leaves no folder that a ".." stepped out of. A relative variable is
// left as it is when the working folder cannot be told.
void AnchorPathVariables();

}  // namespace platform
