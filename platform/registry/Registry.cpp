#include "platform/registry/Registry.h"

#include <cstdlib>

#include "platform/files/PathVariables.h"
#include "platform/files/UserFolders.h"

namespace platform {
namespace {

const char* OwnRegistryPath() {
    const char* path = std::getenv(kRegistryVariable);
    return path && *path ? path : nullptr;
}

}  // namespace

std::string DefaultRegistryPath() {
    if (const char* path = OwnRegistryPath()) {
        return path;
    }
    const std::string folder = UserConfigFolder();
    return folder.empty() ? folder : folder + "registry.xml";
}

FileRegistryStore& Registry() {
    // The user's own store lies in the checked settings folder; a file the
    // user names lies where it is named, its folder checked where it leads.
    static FileRegistryStore store(DefaultRegistryPath(), OwnRegistryPath()
                                                              ? FileRegistryStore::Placement::AsNamed
                                                              : FileRegistryStore::Placement::UserSettings);
    return store;
}

}  // namespace platform
