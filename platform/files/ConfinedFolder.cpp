#include "platform/files/ConfinedFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "platform/files/OwnFolder.h"
#include "platform/files/UserFolders.h"

namespace platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool IsPart(std::string_view part) { return !part.empty() && part != "." && part != ".."; }

// A save of `target` writes a copy ".<target>.<pid>~<number>" first: made
// unnamed and named only once its saver holds its lock, so that an unlocked
// one is never a save under way. Where the file system cannot make unnamed
// files, the copy ".<target>.<pid>-<number>" is made by name and locked a
// moment later.
std::string TemporaryPrefix(const std::string& target) { return "." + target + "."; }
constexpr char kLinkedMark = '~';
constexpr char kCreatedMark = '-';
// A copy made by name is left alone this long after its last write: a saver
// in another process space, whose process number means nothing here, may not
// have locked it yet.
constexpr time_t kCreatedCopyAgeSeconds = 60;

// Numbered across the process's saves, so that no two of its saves ever use one name.
unsigned long NextSaveNumber() {
    static std::atomic<unsigned long> saves{0};
    return saves++;
}

std::string CopyName(const std::string& target, char mark) {
    return TemporaryPrefix(target) + std::to_string(::getpid()) + mark + std::to_string(NextSaveNumber());
}

// The mark of `name` when it is a copy of a save with `prefix`.
std::optional<char> CopyMarkOf(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    const std::size_t mark = name.find_first_of("~-");
    const auto digits = [](std::string_view text, std::size_t most) {
        return !text.empty() && text.size() <= most &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (mark == std::string_view::npos || !digits(name.substr(0, mark), 10) || !digits(name.substr(mark + 1), 20)) {
        return std::nullopt;
    }
    return name[mark];
}

// Whether the copy described by `info` with `mark` cannot belong to a save
// still under way, once it is known that no one holds its lock.
bool SaverCannotBeRunning(const struct stat& info, char mark) {
    if (mark == kLinkedMark) return true;
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - info.st_mtim.tv_sec > kCreatedCopyAgeSeconds;
}

// A checked folder opened at `fd` is this user's and no one else may write to
// it; with `closeToOthers` one others may read or enter is closed to them.
// Refusals fill `failure`.
bool KeepOwn(int fd, const std::string& path, bool closeToOthers, ConfinedFolder::Failure& failure) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        failure = {errno, path};
        return false;
    }
    if (const ConfinedFolder::Refusal refusal = RefusalOf(info, kUsersFolder);
        refusal != ConfinedFolder::Refusal::NoRefusal) {
        failure = {EPERM, path, refusal, info.st_uid};
        return false;
    }
    if (closeToOthers && (info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        failure = {errno, path};
        return false;
    }
    return true;
}

}  // namespace

std::optional<ConfinedFolder> ConfinedFolder::Open(const std::string& root, std::string_view relative, Make make,
                                                   Failure& failure, Access access) {
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) {
        failure = {errno, root};
        return std::nullopt;
    }
    ConfinedFolder top(std::move(fd), root, access);
    if (relative.empty()) return top;
    return top.Open(relative, make, failure);
}

std::optional<ConfinedFolder> ConfinedFolder::Open(std::string_view relative, Make make, Failure& failure) const {
    int parent = fd_.Get();
    UniqueFd current;
    std::string path = path_;
    while (true) {
        const std::size_t slash = relative.find('/');
        const std::string part(relative.substr(0, slash));
        path = JoinedPath(path, part);
        if (!IsPart(part)) {
            failure = {EINVAL, path};
            return std::nullopt;
        }
        if (make == Make::Yes && ::mkdirat(parent, part.c_str(), FolderMode()) != 0 && errno != EEXIST) {
            failure = {errno, path};
            return std::nullopt;
        }
        UniqueFd next(::openat(parent, part.c_str(), kFolderFlags));
        if (!next.Valid()) {
            // A link to a folder fails as "not a folder" under O_DIRECTORY: named for what it is.
            const int error = errno;
            struct stat info {};
            const bool there = ::fstatat(parent, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
            const bool link = there && S_ISLNK(info.st_mode);
            failure = {link ? ELOOP : error, path};
            // In a checked folder what is in the way is named: a link or a
            // file (as the open met it, whatever stands there now), or a
            // folder of another user that this one may not enter.
            if (Checked()) {
                if (error == ELOOP || error == ENOTDIR) {
                    failure.refusal = Refusal::LinkOrFile;
                } else if (there && S_ISDIR(info.st_mode) && info.st_uid != ::geteuid()) {
                    failure.refusal = Refusal::OtherOwner;
                    failure.owner = info.st_uid;
                }
            }
            return std::nullopt;
        }
        if (Checked() && !KeepOwn(next.Get(), path, access_ == Access::Private, failure)) return std::nullopt;
        current = std::move(next);
        parent = current.Get();
        if (slash == std::string_view::npos) break;
        relative.remove_prefix(slash + 1);
    }
    return ConfinedFolder(std::move(current), std::move(path), access_);
}

ConfinedFolder ConfinedFolder::Adopt(UniqueFd fd, std::string path, Access access) {
    return ConfinedFolder(std::move(fd), std::move(path), access);
}

std::string ConfinedFolder::PathOf(std::string_view name) const { return JoinedPath(path_, name); }

mode_t ConfinedFolder::TypeOf(std::string_view name) const {
    struct stat info {};
    if (!StatOf(name, info)) return 0;
    return info.st_mode & S_IFMT;
}

bool ConfinedFolder::StatOf(std::string_view name, struct stat& info) const {
    return ::fstatat(fd_.Get(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<std::vector<std::string>> ConfinedFolder::Names(int& error) const {
    // A description of its own: a stream read to its end must not leave the next listing empty.
    const int listed = ::openat(fd_.Get(), ".", kFolderFlags);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (dir == nullptr) {
        error = errno;
        if (listed >= 0) ::close(listed);
        return std::nullopt;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (IsPart(name)) names.emplace_back(name);
    }
    error = errno;
    ::closedir(dir);
    if (error != 0) return std::nullopt;
    std::sort(names.begin(), names.end());
    return names;
}

UniqueFd ConfinedFolder::OpenForReading(std::string_view name) const {
    return UniqueFd(
        ::openat(fd_.Get(), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

UniqueFd ConfinedFolder::OpenFile(std::string_view name, int flags) const {
    // A name, not a path: nothing below this folder is reached unchecked.
    if (!IsPart(name) || name.find('/') != std::string_view::npos) {
        errno = EINVAL;
        return UniqueFd();
    }
    // Opened without waiting (a pipe without a reader must not stall the
    // caller) and truncated only once it is known to be a regular file.
    UniqueFd fd(::openat(fd_.Get(), std::string(name).c_str(),
                         (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, FileMode()));
    if (!fd.Valid()) return fd;
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) return UniqueFd();
    if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) {
        errno = EINVAL;
        return UniqueFd();
    }
    if ((flags & O_TRUNC) != 0 && S_ISREG(info.st_mode) && ::ftruncate(fd.Get(), 0) != 0) return UniqueFd();
    if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK) != 0) {
        return UniqueFd();
    }
    return fd;
}

bool ConfinedFolder::CreateNew(std::string_view name) const {
    return OpenFile(name, O_WRONLY | O_CREAT | O_EXCL).Valid();
}

UniqueFd ConfinedFolder::OpenCopy(const std::string& target, std::string& name) const {
    // Unnamed first, locked, then named: a sweep never meets it unlocked.
    UniqueFd unnamed(::openat(fd_.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, FileMode()));
    if (unnamed.Valid() && ::flock(unnamed.Get(), LOCK_EX | LOCK_NB) == 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(unnamed.Get());
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            name = CopyName(target, kLinkedMark);
            if (::linkat(AT_FDCWD, self.c_str(), fd_.Get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) return unnamed;
            if (errno != EEXIST) break;
        }
    }
    // No unnamed files here (or no /proc to name one by): made by name, and
    // held until the rename is done.
    for (unsigned attempt = 0;; ++attempt) {
        name = CopyName(target, kCreatedMark);
        UniqueFd fd = OpenFile(name, O_WRONLY | O_CREAT | O_EXCL);
        if (fd.Valid()) {
            ::flock(fd.Get(), LOCK_EX | LOCK_NB);
            return fd;
        }
        if (errno != EEXIST || attempt >= 100) return fd;
    }
}

template <typename Fill>
bool ConfinedFolder::Replace(std::string_view name, Content kind, Fill fill) const {
    const std::string target(name);
    SweepLeftTemporaries(target);
    std::string temp;
    const UniqueFd fd = OpenCopy(target, temp);
    if (!fd.Valid()) return false;
    mode_t mode = FileMode();
    struct stat existing {};
    const bool replaces = access_ == Access::Private && StatOf(target, existing) && S_ISREG(existing.st_mode);
    if (replaces) {
        mode = existing.st_mode & (kind == Content::Secret ? 07700 : 07777);
        // Only a privileged saver can give the file back to another owner.
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
            [[maybe_unused]] const int kept = ::fchown(fd.Get(), existing.st_uid, existing.st_gid);
        }
    }
    if (fill(fd.Get()) && ::fchmod(fd.Get(), mode) == 0 && ::fsync(fd.Get()) == 0 &&
        ::renameat(fd_.Get(), temp.c_str(), fd_.Get(), target.c_str()) == 0) {
        return true;
    }
    const int error = errno;
    ::unlinkat(fd_.Get(), temp.c_str(), 0);
    errno = error;
    return false;
}

void ConfinedFolder::SweepLeftTemporaries(const std::string& target) const {
    const std::string prefix = TemporaryPrefix(target);
    int error = 0;
    const std::optional<std::vector<std::string>> names = Names(error);
    if (!names) return;
    for (const std::string& name : *names) {
        const std::optional<char> mark = CopyMarkOf(name, prefix);
        if (!mark) continue;
        const UniqueFd left(
            ::openat(fd_.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        struct stat named {};
        // A copy whose saver holds its lock is still being written, whatever
        // process space the saver runs in.
        if (!left.Valid() || ::fstat(left.Get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            ::flock(left.Get(), LOCK_EX | LOCK_NB) != 0 || !SaverCannotBeRunning(opened, *mark) ||
            !StatOf(name, named) || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) {
            continue;
        }
        ::unlinkat(fd_.Get(), name.c_str(), 0);
    }
}

bool ConfinedFolder::WriteFile(std::string_view name, std::string_view content, Content kind) const {
    return Replace(name, kind, [&](int fd) { return WriteAll(fd, content.data(), content.size()); });
}

bool ConfinedFolder::CopyFile(std::string_view name, int source) const {
    return Replace(name, Content::Plain, [source](int fd) {
        char buffer[65536];
        while (true) {
            const ssize_t got = ::read(source, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return got == 0;
            if (!WriteAll(fd, buffer, static_cast<std::size_t>(got))) return false;
        }
    });
}

UniqueFd ConfinedFolder::NewCopy(std::string_view target, std::string& name) const {
    const std::string named(target);
    SweepLeftTemporaries(named);
    UniqueFd copy = OpenCopy(named, name);
    if (copy.Valid() && ::fchmod(copy.Get(), FileMode()) != 0) {
        const int error = errno;
        ::unlinkat(fd_.Get(), name.c_str(), 0);
        errno = error;
        return UniqueFd();
    }
    return copy;
}

bool ConfinedFolder::Exchange(std::string_view one, std::string_view other) const {
    return ::renameat2(fd_.Get(), std::string(one).c_str(), fd_.Get(), std::string(other).c_str(),
                       RENAME_EXCHANGE) == 0;
}

bool ConfinedFolder::Rename(std::string_view from, std::string_view to) const {
    return ::renameat(fd_.Get(), std::string(from).c_str(), fd_.Get(), std::string(to).c_str()) == 0;
}

bool ConfinedFolder::SetMode(std::string_view name, mode_t mode) const {
    return ::fchmodat(fd_.Get(), std::string(name).c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0;
}

bool ConfinedFolder::Remove(std::string_view name) const {
    return ::unlinkat(fd_.Get(), std::string(name).c_str(), 0) == 0 || errno == ENOENT;
}

bool ConfinedFolder::RemoveTree(std::string_view name) const {
    if (TypeOf(name) != S_IFDIR) return Remove(name);
    Failure failure;
    const std::optional<ConfinedFolder> folder = Open(name, Make::No, failure);
    if (!folder) {
        // Replaced by a link or a file since it was looked at: removed as such.
        if (failure.error == ELOOP || failure.error == ENOTDIR) return Remove(name);
        errno = failure.error;
        return failure.error == ENOENT;
    }
    int error = 0;
    const std::optional<std::vector<std::string>> names = folder->Names(error);
    if (!names) {
        errno = error;
        return false;
    }
    for (const std::string& entry : *names) {
        if (!folder->RemoveTree(entry)) return false;
    }
    return ::unlinkat(fd_.Get(), std::string(name).c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace platform
