/*
 * Reads a whole file into a string only when it is a regular file within a byte bound. The path
 * overload opens without blocking and hands the descriptor to the second overload. That one checks
 * the file's type and size with fstat, then reads in 64 KiB chunks until end of file, holding each
 * chunk to the same bound.
 */
#include "platform/files/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/UniqueFd.h"

namespace platform {

bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& content, std::string* error) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.Valid()) {
        if (error) *error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    return ReadRegularFile(fd.Get(), maxBytes, content, error);
}

bool ReadRegularFile(int fd, std::size_t maxBytes, std::string& content, std::string* error) {
    const auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(std::string("cannot read its state: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    // With maxBytes 12, a 13-byte file fails here, before anything is read.
    if (static_cast<std::size_t>(info.st_size) > maxBytes) {
        return fail("larger than " + std::to_string(maxBytes) + " bytes");
    }
    // Failures above leave `content` as it was; from here, a failing read or bound check leaves
    // the chunks read so far in it.
    content.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(std::string("cannot read: ") + std::strerror(errno));
        }
        if (got == 0) return true;
        // A file that grows while it is read is held to the same bound.
        if (content.size() + static_cast<std::size_t>(got) > maxBytes) {
            return fail("larger than " + std::to_string(maxBytes) + " bytes");
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace platform
