#include "platform/files/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

bool FailWithErrno(std::string* error, const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return false;
}

// Where a save of `path` lands: a symbolic link is followed to its final
// target (which need not exist yet), so that the link stays a link.
std::string SaveTarget(const std::string& path) {
    constexpr int kMaxLinks = 40;  // the kernel's own limit
    std::string target = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
        std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<std::size_t>(length) >= link.size()) return target;
        link.resize(static_cast<std::size_t>(length));
        if (link.empty() || link[0] == '/') {
            target = link;
        } else {
            const std::size_t slash = target.find_last_of('/');
            target = slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
        }
    }
    return target;
}

}  // namespace

bool WriteFileAtomically(const std::string& requested, std::string_view content, std::string* error) {
    const std::string path = SaveTarget(requested);
    // A replaced file keeps its mode and owner; a new one is readable by all, as before.
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    const mode_t mode = exists ? (existing.st_mode & 07777) : 0644;
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        return FailWithErrno(error, "cannot create a temporary file beside " + path);
    }
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t written = write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            close(fd);
            unlink(temp.c_str());
            errno = saved;
            return FailWithErrno(error, "cannot write " + temp);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // Only a privileged saver can give the file back to another owner; anyone
    // else saves a file that is theirs already, or keeps their own.
    if (exists && (existing.st_uid != geteuid() || existing.st_gid != getegid())) {
        [[maybe_unused]] const int kept = fchown(fd, existing.st_uid, existing.st_gid);
    }
    if (fchmod(fd, mode) != 0 || fsync(fd) != 0) {
        const int saved = errno;
        close(fd);
        unlink(temp.c_str());
        errno = saved;
        return FailWithErrno(error, "cannot sync " + temp);
    }
    if (close(fd) != 0) {
        const int saved = errno;
        unlink(temp.c_str());
        errno = saved;
        return FailWithErrno(error, "cannot close " + temp);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        unlink(temp.c_str());
        errno = saved;
        return FailWithErrno(error, "cannot replace " + path);
    }
    return true;
}

}  // namespace platform
