#include "platform/files/ConfinedFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

std::string Joined(const std::string& folder, std::string_view name) {
    return folder + (folder.ends_with('/') ? "" : "/") + std::string(name);
}

bool IsPart(std::string_view part) { return !part.empty() && part != "." && part != ".."; }

// A private folder opened at `fd` is this user's and no one else may write to
// it; one others may read or enter is closed to them. Refusals fill `failure`.
bool KeepPrivate(int fd, const std::string& path, ConfinedFolder::Failure& failure) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        failure = {errno, path};
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        failure = {EPERM, path, ConfinedFolder::Refusal::OtherOwner, info.st_uid};
        return false;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        failure = {EPERM, path, ConfinedFolder::Refusal::OthersMayWrite};
        return false;
    }
    if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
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
        path = Joined(path, part);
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
            // In a private folder what is in the way is named: a link or a
            // file (as the open met it, whatever stands there now), or a
            // folder of another user that this one may not enter.
            if (access_ == Access::Private) {
                if (error == ELOOP || error == ENOTDIR) {
                    failure.refusal = Refusal::LinkOrFile;
                } else if (there && S_ISDIR(info.st_mode) && info.st_uid != ::geteuid()) {
                    failure.refusal = Refusal::OtherOwner;
                    failure.owner = info.st_uid;
                }
            }
            return std::nullopt;
        }
        if (access_ == Access::Private && !KeepPrivate(next.Get(), path, failure)) return std::nullopt;
        current = std::move(next);
        parent = current.Get();
        if (slash == std::string_view::npos) break;
        relative.remove_prefix(slash + 1);
    }
    return ConfinedFolder(std::move(current), std::move(path), access_);
}

std::string ConfinedFolder::PathOf(std::string_view name) const { return Joined(path_, name); }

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
    return UniqueFd(::openat(fd_.Get(), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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

template <typename Fill>
bool ConfinedFolder::Replace(std::string_view name, Content kind, Fill fill) const {
    const std::string target(name);
    std::string temp;
    UniqueFd fd;
    for (unsigned attempt = 0; !fd.Valid(); ++attempt) {
        temp = "." + target + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd = OpenFile(temp, O_WRONLY | O_CREAT | O_EXCL);
        if (!fd.Valid() && (errno != EEXIST || attempt >= 100)) return false;
    }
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
    const bool synced = fill(fd.Get()) && ::fchmod(fd.Get(), mode) == 0 && ::fsync(fd.Get()) == 0;
    int error = errno;
    fd.Reset();
    if (synced) {
        if (::renameat(fd_.Get(), temp.c_str(), fd_.Get(), target.c_str()) == 0) return true;
        error = errno;
    }
    ::unlinkat(fd_.Get(), temp.c_str(), 0);
    errno = error;
    return false;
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
