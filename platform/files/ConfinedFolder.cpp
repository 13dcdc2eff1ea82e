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
constexpr mode_t kFileMode = 0644;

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

}  // namespace

std::optional<ConfinedFolder> ConfinedFolder::Open(const std::string& root, std::string_view relative, Make make,
                                                   Failure& failure) {
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) {
        failure = {errno, root};
        return std::nullopt;
    }
    ConfinedFolder top(std::move(fd), root);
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
        if (make == Make::Yes && ::mkdirat(parent, part.c_str(), 0755) != 0 && errno != EEXIST) {
            failure = {errno, path};
            return std::nullopt;
        }
        UniqueFd next(::openat(parent, part.c_str(), kFolderFlags));
        if (!next.Valid()) {
            // A link to a folder fails as "not a folder" under O_DIRECTORY: named for what it is.
            const int error = errno;
            struct stat info {};
            const bool link = ::fstatat(parent, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
            failure = {link ? ELOOP : error, path};
            return std::nullopt;
        }
        current = std::move(next);
        parent = current.Get();
        if (slash == std::string_view::npos) break;
        relative.remove_prefix(slash + 1);
    }
    return ConfinedFolder(std::move(current), std::move(path));
}

std::string ConfinedFolder::PathOf(std::string_view name) const { return Joined(path_, name); }

mode_t ConfinedFolder::TypeOf(std::string_view name) const {
    struct stat info {};
    if (::fstatat(fd_.Get(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    return info.st_mode & S_IFMT;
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

bool ConfinedFolder::CreateNew(std::string_view name) const {
    const UniqueFd fd(
        ::openat(fd_.Get(), std::string(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    return fd.Valid();
}

template <typename Fill>
bool ConfinedFolder::Replace(std::string_view name, Fill fill) const {
    const std::string target(name);
    std::string temp;
    UniqueFd fd;
    for (unsigned attempt = 0; !fd.Valid(); ++attempt) {
        temp = "." + target + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd.Reset(::openat(fd_.Get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
        if (!fd.Valid() && (errno != EEXIST || attempt >= 100)) return false;
    }
    const bool synced = fill(fd.Get()) && ::fchmod(fd.Get(), kFileMode) == 0 && ::fsync(fd.Get()) == 0;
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

bool ConfinedFolder::WriteFile(std::string_view name, std::string_view content) const {
    return Replace(name, [&](int fd) { return WriteAll(fd, content.data(), content.size()); });
}

bool ConfinedFolder::CopyFile(std::string_view name, int source) const {
    return Replace(name, [source](int fd) {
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
