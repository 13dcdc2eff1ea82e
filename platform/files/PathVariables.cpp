/*
 * Rewrites each path variable in place as an absolute, normalised path, skipping unset or empty
 * ones and the built-in scenario name.
 */
#include "platform/files/PathVariables.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files/UserFolders.h"

namespace platform {

void AnchorPathVariables() {
    for (const char* name : kPathVariables) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        if (std::strcmp(name, kSimFramesVariable) == 0 && std::strcmp(value, kBuiltInScenario) == 0) continue;
        // When AbsolutePath gives an empty string the variable is left as given.
        const std::string absolute = AbsolutePath(value);
        if (!absolute.empty()) ::setenv(name, NormalPath(absolute).c_str(), 1);
    }
}

}  // namespace platform
