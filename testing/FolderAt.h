#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/files/ConfinedFolder.h"

namespace testing_support {

// The folder at `path` opened as the programs open a user's own folder
// (ConfinedFolder, Access::Private); throws, failing the test, when it cannot be.
inline platform::ConfinedFolder PrivateFolderAt(const std::string& path) {
    platform::ConfinedFolder::Failure failure;
    std::optional<platform::ConfinedFolder> folder = platform::ConfinedFolder::Open(
        path, "", platform::ConfinedFolder::Make::No, failure, platform::ConfinedFolder::Access::Private);
    if (!folder) throw std::runtime_error("cannot open " + failure.path + ": errno " + std::to_string(failure.error));
    return std::move(*folder);
}

}  // namespace testing_support
