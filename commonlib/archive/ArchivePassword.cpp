/*
 * Reads the archive password setting and falls back to the built-in default when the value is
 * missing or empty.
 */
#include "commonlib/archive/ArchivePassword.h"

#include "platform/registry/RegistryStore.h"

namespace KX_MT_Service {

std::string ArchivePassword(const platform::RegistryStore& registry) {
    const std::optional<std::string> stored =
        registry.GetString(platform::RegistryHive::LocalMachine, "software\\korvex", "archive_password");
    // An empty value counts as unset.
    if (!stored || stored->empty()) {
        return kDefaultArchivePassword;
    }
    return *stored;
}

}  // namespace KX_MT_Service
