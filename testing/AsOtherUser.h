#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/UserSockets.h"

namespace testing_support {

// A command line: the program and its arguments after its name.
struct CommandLine {
    std::string program;
    std::vector<std::string> args;
};

// `command` run as user `uid` (and the group of the same number, without
// supplementary groups), as another local user would run it: setpriv in front
// of it. Nothing when this process cannot act as another user or setpriv is
// missing, so that the test can skip.
inline std::optional<CommandLine> AsUser(uid_t uid, const CommandLine& command) {
    constexpr const char* kSetpriv = "/usr/bin/setpriv";
    if (!CanActAsOtherUser() || ::access(kSetpriv, X_OK) != 0) return std::nullopt;
    CommandLine wrapped{kSetpriv,
                        {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid), "--clear-groups", "--",
                         command.program}};
    wrapped.args.insert(wrapped.args.end(), command.args.begin(), command.args.end());
    return wrapped;
}

// `command` run without the rights to read and write past file permissions,
// so that a file or folder this user may not use is refused: as it is for an
// ordinary user, and for root with setpriv in front of it, which takes those
// rights out of its bounding set. Nothing for root
// without setpriv, so that the test can skip.
inline std::optional<CommandLine> WithoutPermissionOverride(const CommandLine& command) {
    constexpr const char* kSetpriv = "/usr/bin/setpriv";
    if (::geteuid() != 0) return command;
    if (::access(kSetpriv, X_OK) != 0) return std::nullopt;
    CommandLine wrapped{kSetpriv,
                        {"--inh-caps=-dac_override,-dac_read_search", "--bounding-set=-dac_override,-dac_read_search",
                         "--", command.program}};
    wrapped.args.insert(wrapped.args.end(), command.args.begin(), command.args.end());
    return wrapped;
}

}  // namespace testing_support
