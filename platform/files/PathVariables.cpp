#include "platform/files/PathVariables.h"

#include <cstdlib>
#include <string>

#include "platform/files/UserFolders.h"

namespace platform {

void AnchorPathVariables() {
    for (const char* name : {"KORVEX_RUNTIME_DIR", "KORVEX_PROGRAM_DIR", "KORVEX_REGISTRY", "KORVEX_USER_CONFIG",
                             "KORVEX_DIGITIZER_LOG", "KORVEX_SIM_FRAMES"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0' || *value == '/') continue;
        // Not a file: the built-in scenario.
        if (std::string(name) == "KORVEX_SIM_FRAMES" && std::string(value) == "demo") continue;
        const std::string absolute = AbsolutePath(value);
        if (!absolute.empty()) ::setenv(name, absolute.c_str(), 1);
    }
}

}  // namespace platform
