#pragma once

#include <map>
#include <string>

#include "platform/files/UserFolders.h"

namespace testing_support {

// An environment that holds `variables` and nothing else, for code that reads
// one through a lookup.
inline platform::EnvironmentLookup EnvironmentOf(const std::map<std::string, std::string>& variables) {
    return [variables](const char* name) -> const char* {
        const auto it = variables.find(name);
        return it == variables.end() ? nullptr : it->second.c_str();
    };
}

}  // namespace testing_support
