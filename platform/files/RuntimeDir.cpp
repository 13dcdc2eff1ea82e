#include "platform/files/RuntimeDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/files/OwnFolder.h"
#include "platform/files/PathVariables.h"
#include "platform/files/PrivateFolders.h"

namespace platform {
namespace {

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string NotOfThisUser(const std::string& named, uid_t owner) {
    return named + " is not a folder of this user (it belongs to uid " + std::to_string(owner) + ")";
}

// Why the folder `dir`, described by `info`, may not be the runtime folder:
// only a folder of this user that no one else may enter may be; empty when it fits.
std::string RuntimeFolderRefusal(const struct stat& info, const std::string& dir) {
    switch (RefusalOf(info, kClosedFolder)) {
        case ConfinedFolder::Refusal::NoRefusal:
            return {};
        case ConfinedFolder::Refusal::OtherOwner:
            return NotOfThisUser(dir, info.st_uid);
        default:
            return dir + " may be entered by other users (mode must be 0700, it is " + ModeText(info.st_mode) + ")";
    }
}

// Makes the runtime folder `name` in the folder open at `parent` when it is
// missing and opens it; only a real folder of this user that no one else may
// enter. `dir` names it in `error`.
std::optional<ConfinedFolder> MakeRuntimeFolder(int parent, const std::string& name, const std::string& dir,
                                                std::string* error) {
    const auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return std::nullopt;
    };
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail("no runtime folder: cannot create " + dir + ": " + std::strerror(errno));
    }
    UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd.Valid()) {
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR) return fail(dir + " is not a folder of this user (it is a link or a file)");
        // A folder of another user that this one may not even open is theirs, not a failure.
        if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_uid != ::geteuid()) {
            return fail(NotOfThisUser(dir, info.st_uid));
        }
        return fail("cannot open " + dir + ": " + std::strerror(error));
    }
    if (::fstat(fd.Get(), &info) != 0) return fail("cannot read " + dir + ": " + std::strerror(errno));
    if (const std::string refusal = RuntimeFolderRefusal(info, dir); !refusal.empty()) return fail(refusal);
    return ConfinedFolder::Adopt(std::move(fd), dir, ConfinedFolder::Access::Private);
}

// The line of a folder on the way to the runtime folder that could not be
// opened: a refusal as it stands, any other failure as one of the runtime folder.
std::string WayProblem(const FolderProblem& problem) {
    return problem.kind == FolderProblem::Kind::Refused ? problem.line : "no runtime folder: " + problem.line;
}

// The folder named by KORVEX_RUNTIME_DIR is walked to as every base is, so a
// link or a folder of another user on the way, or at its end, refuses it and
// nothing is made behind one; a folder of this user's or root's reached is
// then held to the runtime folder's own rule, in its own words.
constexpr BaseKind kNamedRuntimeBase{"runtime folder (KORVEX_RUNTIME_DIR)", {true, 0}};

// The runtime folder `dir` that KORVEX_RUNTIME_DIR names, made 0700 with its
// missing parents when it is missing.
std::optional<ConfinedFolder> OpenNamedRuntimeFolder(const std::string& dir, std::string* error) {
    const auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return std::nullopt;
    };
    FolderProblem problem;
    std::optional<ConfinedFolder> folder =
        OpenBaseFolder(dir, ConfinedFolder::Make::Yes, problem, ConfinedFolder::Access::Private, kNamedRuntimeBase);
    if (!folder) return fail(WayProblem(problem));
    struct stat info {};
    if (::fstat(folder->Fd(), &info) != 0) return fail("cannot read " + folder->Path() + ": " + std::strerror(errno));
    if (const std::string refusal = RuntimeFolderRefusal(info, folder->Path()); !refusal.empty()) {
        return fail(refusal);
    }
    return folder;
}

// The session folder's way from the top is held to a base folder's rule; the
// folder itself is checked below, in its own words.
constexpr BaseKind kSessionBase{"session folder (XDG_RUNTIME_DIR)", {true, 0}};

// The session's runtime folder $XDG_RUNTIME_DIR, `base`, holds the runtime
// folder only when it is this user's and no one else may write to it. It is
// walked to as every base is, so a link or a folder of another user on the
// way refuses it and nothing is made behind one.
UniqueFd OpenRuntimeBase(const std::string& base, std::string* error) {
    const auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return UniqueFd();
    };
    const std::string named = base + " (XDG_RUNTIME_DIR)";
    FolderProblem problem;
    const std::optional<ConfinedFolder> walked =
        OpenBaseFolder(base, ConfinedFolder::Make::Yes, problem, ConfinedFolder::Access::Shared, kSessionBase);
    struct stat info {};
    if (!walked) {
        if (problem.kind != FolderProblem::Kind::Refused) return fail(WayProblem(problem));
        // Another user's folder at the name is said as it always was.
        if (::stat(base.c_str(), &info) == 0 && info.st_uid != ::geteuid() && info.st_uid != 0) {
            return fail(NotOfThisUser(named, info.st_uid));
        }
        return fail(problem.line);
    }
    UniqueFd fd(::openat(walked->Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0) {
        return fail("no runtime folder: cannot open " + base + ": " + std::strerror(errno));
    }
    switch (RefusalOf(info, kUsersFolder)) {
        case ConfinedFolder::Refusal::NoRefusal:
            return fd;
        case ConfinedFolder::Refusal::OtherOwner:
            return fail(NotOfThisUser(named, info.st_uid));
        default:
            return fail(named + " may be written by other users (it is mode " + ModeText(info.st_mode) + ")");
    }
}

}  // namespace

std::string ChooseRuntimeDir(const EnvironmentLookup& lookup, unsigned uid) {
    // In one form, so that a ".." in it makes no folder on the way to step out of.
    if (const char* dir = lookup(kRuntimeDirVariable); dir && *dir) return WithoutTrailingSlashes(NormalPath(dir));
    if (const char* xdg = lookup("XDG_RUNTIME_DIR"); xdg && *xdg == '/') {
        return std::string(xdg) + "/korvex";
    }
    const std::string state = StateHome(lookup, uid);
    return state.empty() ? state : state + "/korvex/runtime";
}

std::optional<ConfinedFolder> OpenRuntimeFolder(std::string* error) {
    const EnvironmentLookup lookup = ProcessEnvironment();
    const std::string dir = ChooseRuntimeDir(lookup, ::geteuid());
    if (dir.empty()) {
        if (error) *error = "no runtime folder: XDG_RUNTIME_DIR is not set and the user has no home folder";
        return std::nullopt;
    }
    if (const char* own = lookup(kRuntimeDirVariable); own && *own) return OpenNamedRuntimeFolder(dir, error);
    if (const char* session = lookup("XDG_RUNTIME_DIR"); session && *session == '/') {
        const UniqueFd parent = OpenRuntimeBase(WithoutTrailingSlashes(session), error);
        if (!parent.Valid()) return std::nullopt;
        return MakeRuntimeFolder(parent.Get(), "korvex", dir, error);
    }
    // Without a session folder: "runtime" in the user's checked state folder.
    FolderProblem problem;
    const std::optional<ConfinedFolder> state = OpenPrivateFolder(StateHome(lookup, ::geteuid()),
                                                                  {{"korvex", "state folder"}},
                                                                  ConfinedFolder::Make::Yes, problem);
    if (!state) {
        if (error) *error = WayProblem(problem);
        return std::nullopt;
    }
    return MakeRuntimeFolder(state->Fd(), "runtime", dir, error);
}

std::string RuntimeDir(std::string* error) {
    const std::optional<ConfinedFolder> folder = OpenRuntimeFolder(error);
    return folder ? folder->Path() : std::string();
}

}  // namespace platform
