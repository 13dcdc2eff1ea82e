#include "platform/files/RuntimeDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {
std::string ChooseRuntimeDir(const std::function<const char*(const char*)>& lookup, unsigned uid) {
    if (const char* dir = lookup("KORVEX_RUNTIME_DIR"); dir && *dir) {
        return dir;
    }
    if (const char* xdg = lookup("XDG_RUNTIME_DIR"); xdg && *xdg) {
        return std::string(xdg) + "/korvex";
    }
    return "/tmp/korvex-" + std::to_string(uid);
}

std::string RuntimeDir(std::string* error) {
    const std::string dir = ChooseRuntimeDir([](const char* name) { return std::getenv(name); }, getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = "cannot create " + dir + ": " + std::strerror(errno);
        return {};
    }
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0) {
        if (error) *error = "cannot read " + dir + ": " + std::strerror(errno);
        return {};
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
        if (error) *error = dir + " is not a folder of this user";
        return {};
    }
    if ((info.st_mode & 0077) != 0) {
        if (error) *error = dir + " may be entered by other users (mode must be 0700)";
        return {};
    }
    return dir;
}

}  // namespace platform
