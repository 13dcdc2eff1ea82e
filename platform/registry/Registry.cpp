#include "platform/registry/Registry.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

std::string DefaultRegistryPath() {
    if (const char* path = std::getenv("KORVEX_REGISTRY"); path && *path) {
        return path;
    }
    std::string home;
    if (const char* value = std::getenv("HOME"); value && *value) {
        home = value;
    } else if (const passwd* user = getpwuid(geteuid()); user && user->pw_dir && *user->pw_dir) {
        home = user->pw_dir;
    } else {
        return {};
    }
    return home + "/.config/korvex/registry.xml";
}

FileRegistryStore& Registry() {
    static FileRegistryStore store(DefaultRegistryPath());
    return store;
}

}  // namespace platform
