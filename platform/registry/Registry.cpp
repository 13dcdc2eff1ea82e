#include "platform/registry/Registry.h"

#include <cstdlib>

#include "platform/files/UserFolders.h"

namespace platform {

std::string DefaultRegistryPath() {
    if (const char* path = std::getenv("KORVEX_REGISTRY"); path && *path) {
        return path;
    }
    const std::string folder = UserConfigFolder();
    return folder.empty() ? folder : folder + "registry.xml";
}

FileRegistryStore& Registry() {
    static FileRegistryStore store(DefaultRegistryPath());
    return store;
}

}  // namespace platform
