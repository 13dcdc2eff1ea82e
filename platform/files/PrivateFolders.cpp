#include "platform/files/PrivateFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/UserFolders.h"

namespace platform {
namespace {

constexpr const char* kBaseWhat = "base folder";
constexpr const char* kSystemFolder = "korvex";

std::string WithoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// The base folder open at `fd` may hold the user's folders: it is the user's
// or root's, and no one else may write to it, not even in a sticky folder
// like /tmp, where another user could make the system's folder first.
bool BaseIsSafe(int fd, const std::string& path, ConfinedFolder::Failure& failure) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        failure = {errno, path};
        return false;
    }
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        failure = {EPERM, path, ConfinedFolder::Refusal::OtherOwner, info.st_uid};
        return false;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        failure = {EPERM, path, ConfinedFolder::Refusal::OthersMayWrite};
        return false;
    }
    return true;
}

// The nearest folder at or above `path` that this user can see, and its owner.
struct ExistingFolder {
    bool found = false;
    std::string path;
    uid_t owner = 0;
};

ExistingFolder NearestExistingFolder(std::string path) {
    while (!path.empty()) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) return {true, path, info.st_uid};
        if (errno != ENOENT && errno != EACCES) return {};
        const std::size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) return {};
        path = slash == 0 ? std::string(path == "/" ? "" : "/") : path.substr(0, slash);
    }
    return {};
}

}  // namespace

FolderProblem ProblemOf(const ConfinedFolder::Failure& failure, const std::string& what, ConfinedFolder::Make make) {
    FolderProblem problem;
    problem.error = failure.error;
    problem.path = failure.path;
    const std::string named = "the " + what + " " + failure.path;
    switch (failure.refusal) {
        case ConfinedFolder::Refusal::LinkOrFile:
            problem.line = named + " is a link or a file";
            break;
        case ConfinedFolder::Refusal::OtherOwner:
            problem.line = named + " belongs to uid " + std::to_string(failure.owner);
            break;
        case ConfinedFolder::Refusal::OthersMayWrite:
            problem.line = named + " may be written by other users";
            break;
        case ConfinedFolder::Refusal::NoRefusal:
            if (failure.error == ENOENT && make == ConfinedFolder::Make::No) {
                problem.kind = FolderProblem::Kind::Missing;
            } else {
                problem.kind = FolderProblem::Kind::Failed;
                const char* doing = make == ConfinedFolder::Make::Yes ? " cannot be made: " : " cannot be opened: ";
                problem.line = named + doing + std::strerror(failure.error);
            }
            return problem;
    }
    problem.kind = FolderProblem::Kind::Refused;
    problem.line += ": nothing is written there";
    return problem;
}

std::optional<ConfinedFolder> OpenBaseFolder(const std::string& base, ConfinedFolder::Make make,
                                             FolderProblem& problem, ConfinedFolder::Access access) {
    const std::string root = WithoutTrailingSlashes(base);
    ConfinedFolder::Failure failure;
    // A base that is not there, or that this user may not enter, lies in a
    // folder of another user when the nearest folder above it that is there
    // is theirs: nothing is made in it.
    const ExistingFolder existing = NearestExistingFolder(root);
    if (existing.found && existing.owner != ::geteuid() && existing.owner != 0) {
        failure = {EPERM, root, ConfinedFolder::Refusal::OtherOwner, existing.owner};
        problem = ProblemOf(failure, kBaseWhat, make);
        if (existing.path != root) {
            problem.line = "the base folder " + root + " lies in " + existing.path + ", which belongs to uid " +
                           std::to_string(existing.owner) + ": nothing is written there";
        }
        return std::nullopt;
    }
    // Missing folders above the system's own are the user's too: made 0700.
    if (make == ConfinedFolder::Make::Yes) MakePrivateFolders(root);
    std::optional<ConfinedFolder> folder = ConfinedFolder::Open(root, "", ConfinedFolder::Make::No, failure, access);
    if (!folder || !BaseIsSafe(folder->Fd(), root, failure)) {
        problem = ProblemOf(failure, kBaseWhat, make);
        return std::nullopt;
    }
    problem = {};
    return folder;
}

std::optional<ConfinedFolder> OpenPrivateFolder(const std::string& base, const std::vector<FolderStep>& steps,
                                                ConfinedFolder::Make make, FolderProblem& problem,
                                                ConfinedFolder::Access access) {
    std::optional<ConfinedFolder> folder = OpenBaseFolder(base, make, problem, access);
    if (!folder) return std::nullopt;
    ConfinedFolder::Failure failure;
    for (const FolderStep& step : steps) {
        folder = folder->Open(step.name, make, failure);
        if (!folder) {
            problem = ProblemOf(failure, step.what, make);
            return std::nullopt;
        }
    }
    problem = {};
    return folder;
}

std::string BaseFolderRefusal() {
    for (const std::string& base : {ConfigHome(), StateHome()}) {
        if (base.empty()) continue;
        FolderProblem problem;
        OpenBaseFolder(base, ConfinedFolder::Make::No, problem);
        if (problem.kind == FolderProblem::Kind::Refused) return problem.line;
    }
    return {};
}

std::optional<ConfinedFolder> OpenUserConfigFolder(ConfinedFolder::Make make, FolderProblem& problem) {
    const std::string base = ConfigHome();
    if (base.empty()) {
        problem = {FolderProblem::Kind::Refused, ENOENT, "",
                   "there is no settings folder: the user has no home folder"};
        return std::nullopt;
    }
    return OpenPrivateFolder(base, {{kSystemFolder, "settings folder"}}, make, problem);
}

std::optional<ConfinedFolder> OpenUserStateFolder(const FolderStep& folder, ConfinedFolder::Make make,
                                                  FolderProblem& problem) {
    const std::string base = StateHome();
    if (base.empty()) {
        problem = {FolderProblem::Kind::Refused, ENOENT, "",
                   "there is no " + folder.what + ": the user has no home folder"};
        return std::nullopt;
    }
    return OpenPrivateFolder(base, {{kSystemFolder, "state folder"}, folder}, make, problem);
}

}  // namespace platform
