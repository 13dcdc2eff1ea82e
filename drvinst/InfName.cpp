/*
 * Accepts an INF name only when it is a plain file name: it must be non-empty, must not be "." or
 * "..", and must have no separators, wildcards or control characters.
 */
#include "drvinst/InfName.h"

#include <algorithm>

namespace drvinst {

std::optional<InfName> InfName::Parse(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
        // The cast makes bytes from 0x80 upward positive, so non-ASCII names pass instead of
        // counting as control codes.
        const auto code = static_cast<unsigned char>(c);
        return code < 0x20 || code == 0x7F || c == '/' || c == '\\' || c == '*' || c == '?';
    });
    if (!plain) return std::nullopt;
    return InfName(name);
}

}  // namespace drvinst
