/*
 * Opens a base folder of the user by walking its absolute path down from "/", one part at a time,
 * through O_PATH descriptors that never let the kernel follow a link. Each link met is read with
 * LinkTarget and its parts are put back at the front of the walk. Every folder and link is checked
 * against kOnTheWay, and the final folder against the kind's rule. Missing parts may be made 0700.
 * Every way the walk can end becomes a FolderProblem, and ProblemOf also turns ConfinedFolder
 * failures into one.
 */
#include "platform/files/BaseFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/files/UserFolders.h"

namespace platform {
namespace {

// A folder on the way, held for what is below it; no right to read it needed.
constexpr int kWayFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The parts of `path`, without empty ones and ".".
std::deque<std::string> PartsOf(const std::string& path) {
    // Splits on '/' and drops empty parts and "." but keeps "..". For example, "/a//b/./c/" gives
    // a, b, c. An empty path gives no parts.
    std::deque<std::string> parts;
    std::size_t start = 0;
    // The "<=" lets the last part, the one after the final slash, be read as well.
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        std::string part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = slash + 1;
    }
    return parts;
}

}  // namespace

// readlinkat neither ends the text with a null nor reports a cut. A length that fills the buffer
// may therefore be cut short, so the buffer doubles (256, 512, ...) until the whole target fits.
std::optional<std::string> LinkTarget(int folder, const std::string& name) {
    std::vector<char> buffer(256);
    while (true) {
        const ssize_t length = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
        if (length < 0) return std::nullopt;
        if (static_cast<std::size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

// The four refusals get a line, the kind Refused and a shared ending. NoRefusal returns early: it
// is Missing only for ENOENT when nothing was to be made, and then the line stays empty.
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
        case ConfinedFolder::Refusal::OthersMayEnter:
            problem.line = named + " may be entered by other users";
            break;
        case ConfinedFolder::Refusal::NoRefusal:
            // With Make::Yes an ENOENT means the making failed, so it counts as Failed.
            if (failure.error == ENOENT && make == ConfinedFolder::Make::No) {
                problem.kind = FolderProblem::Kind::Missing;
            } else {
                problem.kind = FolderProblem::Kind::Failed;
                const char* doing = make == ConfinedFolder::Make::Yes ? " cannot be made: " : " cannot be opened: ";
                problem.line = named + doing + std::strerror(failure.error);
            }
            return problem;
    }
    // Only the refusal cases reach this point, because NoRefusal has already returned.
    problem.kind = FolderProblem::Kind::Refused;
    problem.line += ": nothing is written there";
    return problem;
}

std::optional<ConfinedFolder> OpenBaseFolder(const std::string& base, ConfinedFolder::Make make,
                                             FolderProblem& problem, ConfinedFolder::Access access,
                                             const BaseKind& kind) {
    const std::string root = WithoutTrailingSlashes(base);
    const auto fail = [&](int error) {
        problem = ProblemOf({error, root}, kind.what, make);
        return std::nullopt;
    };
    const auto refuse = [&](const std::string& why) {
        problem = {FolderProblem::Kind::Refused, EPERM, root,
                   std::string("the ") + kind.what + " " + root + why + ": nothing is written there"};
        return std::nullopt;
    };
    // An empty absolute path counts as a failure, with errno giving the cause.
    const std::string absolute = AbsolutePath(root);
    if (absolute.empty()) return fail(errno);
    std::deque<std::string> parts = PartsOf(absolute);
    // The walk starts at "/" so that every folder from the top is opened and checked; O_PATH needs
    // no right to read it.
    UniqueFd current(::open("/", kWayFlags));
    if (!current.Valid()) return fail(errno);
    std::string at = "/";
    int links = 0;
    // Parts taken from a link target lie at the front of the deque; this count keeps the walk from
    // making a folder that a link names.
    std::size_t fromLinks = 0;  // how many of the first parts a link put there
    while (!parts.empty()) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        const bool ofALink = fromLinks > 0;
        if (ofALink) --fromLinks;
        if (part == "..") {
            // Every folder above one reached was checked on the way down.
            current.Reset(::openat(current.Get(), "..", kWayFlags));
            if (!current.Valid()) return fail(errno);
            at = ParentPath(at);
            continue;
        }
        const std::string path = JoinedPath(at, part);
        // A link here fails under O_NOFOLLOW, and fstatat without following then tells a link
        // apart from a missing entry.
        UniqueFd next(::openat(current.Get(), part.c_str(), kWayFlags));
        struct stat info {};
        if (!next.Valid()) {
            const int error = errno;
            const bool there = ::fstatat(current.Get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
            if (there && S_ISLNK(info.st_mode)) {
                // The link itself must pass the same ownership check as a folder before its target
                // is trusted.
                if (RefusalOf(info, kOnTheWay) != ConfinedFolder::Refusal::NoRefusal) {
                    return refuse(" is reached through the link " + path + ", which belongs to uid " +
                                  std::to_string(info.st_uid));
                }
                // The count covers the whole walk, so a cycle of links ends with ELOOP after 40 of
                // them.
                if (++links > kMaxLinks) return fail(ELOOP);
                const std::optional<std::string> target = LinkTarget(current.Get(), part);
                if (!target) return fail(errno);
                const std::deque<std::string> more = PartsOf(*target);
                // For example, at /home/u a link "s" pointing to "../d/s" makes the next parts
                // "..", "d", "s", followed by the rest of the base.
                parts.insert(parts.begin(), more.begin(), more.end());
                fromLinks += more.size();
                // An absolute target starts again from "/". A relative one goes on from the folder
                // that holds the link, which is still `current`.
                if (target->starts_with('/')) {
                    current.Reset(::open("/", kWayFlags));
                    at = "/";
                }
                continue;
            }
            // Nothing is made behind a link that leads nowhere.
            if (there || error != ENOENT || make == ConfinedFolder::Make::No || ofALink) return fail(error);
            // EEXIST is accepted, since the folder may be made by someone else in between; the
            // reopen and the check below then treat it like any folder found.
            if (::mkdirat(current.Get(), part.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno);
            next.Reset(::openat(current.Get(), part.c_str(), kWayFlags));
            if (!next.Valid()) return fail(errno);
        }
        // The check is made on the opened descriptor itself, so the folder checked is the one the
        // walk goes on from.
        if (::fstat(next.Get(), &info) != 0) return fail(errno);
        if (RefusalOf(info, kOnTheWay) != ConfinedFolder::Refusal::NoRefusal) {
            const std::string owner = std::to_string(info.st_uid);
            // An empty deque means this folder is the base itself, so the message names it rather
            // than a folder on the way.
            return refuse(parts.empty() ? " belongs to uid " + owner
                                        : " lies in " + path + ", which belongs to uid " + owner);
        }
        current = std::move(next);
        at = path;
    }
    // An O_PATH descriptor cannot be read, so "." is opened again read-only to give the
    // ConfinedFolder a usable descriptor for the same folder.
    UniqueFd folder(::openat(current.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!folder.Valid() || ::fstat(folder.Get(), &info) != 0) return fail(errno);
    if (const ConfinedFolder::Refusal refusal = RefusalOf(info, kind.rule);
        refusal != ConfinedFolder::Refusal::NoRefusal) {
        problem = ProblemOf({EPERM, root, refusal, info.st_uid}, kind.what, make);
        return std::nullopt;
    }
    // The problem is reset so that the caller sees Kind::Opened on success.
    problem = {};
    return ConfinedFolder::Adopt(std::move(folder), root, access);
}

}  // namespace platform
