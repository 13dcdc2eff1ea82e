#pragma once

#include <optional>
#include <string>

#include "platform/files/ConfinedFolder.h"
#include "platform/files/OwnFolder.h"

namespace platform {

// Why a folder of the user's could not be opened.
struct FolderProblem {
    enum class Kind {
        Opened,
        Missing,  // not there, and not to be made
        Refused,  // something on the way is not the user's own private folder
        Failed,   // it could not be made or opened
    };
    Kind kind = Kind::Opened;
    int error = 0;
    // The folder at fault.
    std::string path;
    // One line saying why; empty for a missing folder. A refusal reads "the
    // <what> <path> is a link or a file: nothing is written there" (or "...
    // belongs to uid <n>: ...", "... may be written by other users: ...").
    std::string line;
};

// The same for a failure of ConfinedFolder::Open, the folder being `what`.
FolderProblem ProblemOf(const ConfinedFolder::Failure& failure, const std::string& what, ConfinedFolder::Make make);

// A folder opened as a base: what messages call it, and the rule the folder
// itself is held to.
struct BaseKind {
    const char* what;
    OwnFolderRule rule;
};
// $XDG_CONFIG_HOME, $XDG_STATE_HOME and the like: the user's or root's.
inline constexpr BaseKind kUserBase{"base folder", kBaseFolder};

// How many links a walk follows at most: the kernel's own limit.
inline constexpr int kMaxLinks = 40;
// Whose a folder or link on the way to a base may be: the user's or root's.
inline constexpr OwnFolderRule kOnTheWay{true, 0};

// The target of the link `name` in the folder open at `folder`; nothing with errno.
std::optional<std::string> LinkTarget(int folder, const std::string& name);

// Opens the base folder `base` (for example $XDG_STATE_HOME) where it leads.
// The way is walked from the top, one folder at a time and without letting
// the kernel follow a link: each link on it is resolved by hand, and every
// folder and link met, the base included, must belong to this user or root.
// So a base that is another user's link, or that lies in a folder of another
// user (whether it is there yet or not), is refused, and nothing is made in
// it: "the <what> <base> is reached through the link <link>, which belongs to
// uid <n>: ...", "... lies in <folder>, which belongs to uid <n>: ...", "...
// belongs to uid <n>: ...". The base itself must fit `kind.rule`; a base
// anyone else may write to is refused even when it is sticky (as /tmp): there
// another user could make the system's folder first. With Make::Yes a missing
// base and its missing parents are made 0700, but never behind a link that
// leads nowhere. The folder opened has the access `access`.
std::optional<ConfinedFolder> OpenBaseFolder(const std::string& base, ConfinedFolder::Make make,
                                             FolderProblem& problem,
                                             ConfinedFolder::Access access = ConfinedFolder::Access::Private,
                                             const BaseKind& kind = kUserBase);

}  // namespace platform
