/*
 * Follows a user's symbolic link hop by hop: each target's folder is opened afresh as a private
 * base folder, the link in it is read again there, and once a non-link is reached it is opened
 * through that folder and checked again on the open descriptor. Every refusal ends the walk with a
 * message in `why`.
 */
#include "platform/files/LinkedFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/BaseFolder.h"
#include "platform/files/OwnFolder.h"
#include "platform/files/UserFolders.h"

namespace platform {
namespace {

// The folder of a linked file: the user's, writable by no one else.
constexpr BaseKind kLinkedFolder{"folder", kUsersFolder};

std::string Uid(uid_t uid) { return std::to_string(uid); }

}  // namespace

std::optional<LinkedFile> FollowOwnLink(const ConfinedFolder& start, std::string_view name, std::string& why) {
    const auto refuse = [&why](std::string text) {
        why = std::move(text);
        return std::nullopt;
    };
    std::optional<ConfinedFolder> reached;
    const ConfinedFolder* at = &start;
    std::string leaf(name);
    // The path of what is looked at, for messages.
    std::string target = start.PathOf(name);
    struct stat info {};
    // `links` counts the links followed; the first name must itself be a link, and after kMaxLinks
    // links the walk fails with the ELOOP message.
    for (int links = 0;; ++links) {
        if (!at->StatOf(leaf, info)) {
            if (errno == ENOENT) return refuse(target + " does not exist");
            return refuse(target + " cannot be read: " + std::strerror(errno));
        }
        if (!S_ISLNK(info.st_mode)) {
            if (links == 0) return refuse(target + " is not a link");
            break;
        }
        if (links == kMaxLinks) return refuse(target + ": " + std::strerror(ELOOP));
        // A link whose owner RefusalOf does not accept for a link on the way is refused by naming
        // that owner.
        if (RefusalOf(info, kOnTheWay) != ConfinedFolder::Refusal::NoRefusal) {
            return refuse("the link " + target + " belongs to uid " + Uid(info.st_uid));
        }
        const std::optional<std::string> text = LinkTarget(at->Fd(), leaf);
        if (!text) return refuse("the link " + target + " cannot be read: " + std::strerror(errno));
        // A relative target is read against the folder the link stands in, as the kernel would
        // resolve it.
        const std::string path = text->starts_with('/') ? *text : JoinedPath(at->Path(), *text);
        const std::size_t slash = path.find_last_of('/');
        leaf = slash == std::string::npos ? path : path.substr(slash + 1);
        target = path;
        // A target ending in a slash, "." or ".." names a folder, not a file to read or save over.
        if (leaf.empty() || leaf == "." || leaf == "..") return refuse(target + " names no file");
        FolderProblem problem;
        std::optional<ConfinedFolder> next =
            OpenBaseFolder(ParentPath(path), ConfinedFolder::Make::No, problem, ConfinedFolder::Access::Private,
                           kLinkedFolder);
        if (!next) {
            return refuse(problem.kind == FolderProblem::Kind::Missing ? target + " does not exist" : problem.line);
        }
        // `reached` owns the folder of the latest hop, and `at` points into it; assigning into the
        // same optional keeps that pointer valid.
        reached = std::move(next);
        at = &*reached;
    }
    if (S_ISDIR(info.st_mode)) return refuse(target + " is a folder");
    if (!S_ISREG(info.st_mode)) return refuse(target + " is not a regular file");
    UniqueFd file = at->OpenForReading(leaf);
    if (!file.Valid()) return refuse(target + " cannot be opened: " + std::strerror(errno));
    // The checks are repeated on the open descriptor, so what was opened is judged, not what the
    // earlier stat saw.
    if (::fstat(file.Get(), &info) != 0) return refuse(target + " cannot be read: " + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return refuse(target + " is not a regular file");
    switch (RefusalOf(info, kUsersFolder)) {
        case ConfinedFolder::Refusal::NoRefusal:
            break;
        case ConfinedFolder::Refusal::OtherOwner:
            return refuse(target + " belongs to uid " + Uid(info.st_uid));
        default:
            return refuse(target + " may be written by other users");
    }
    // Reaching here needs at least one followed link, so `reached` always holds a folder.
    return LinkedFile{std::move(*reached), std::move(leaf), std::move(file)};
}

}  // namespace platform
