#include "platform/files/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

bool Fail(std::string* error, const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return false;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view content, std::string* error) {
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        return Fail(error, "cannot create a temporary file beside " + path);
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
            return Fail(error, "cannot write " + temp);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (fchmod(fd, 0644) != 0 || fsync(fd) != 0) {
        const int saved = errno;
        close(fd);
        unlink(temp.c_str());
        errno = saved;
        return Fail(error, "cannot sync " + temp);
    }
    if (close(fd) != 0) {
        const int saved = errno;
        unlink(temp.c_str());
        errno = saved;
        return Fail(error, "cannot close " + temp);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        unlink(temp.c_str());
        errno = saved;
        return Fail(error, "cannot replace " + path);
    }
    return true;
}

}  // namespace platform
