#include "platform/files/RuntimeDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

std::string ChooseRuntimeDir(const EnvironmentLookup& lookup, unsigned uid) {
    if (const char* dir = lookup("KORVEX_RUNTIME_DIR"); dir && *dir) {
        return dir;
    }
    if (const char* xdg = lookup("XDG_RUNTIME_DIR"); xdg && *xdg == '/') {
        return std::string(xdg) + "/korvex";
    }
    const std::string state = StateHome(lookup, uid);
    return state.empty() ? state : state + "/korvex/runtime";
}

std::string RuntimeDir(std::string* error) {
    const std::string dir = ChooseRuntimeDir(ProcessEnvironment(), ::geteuid());
    if (dir.empty()) {
        if (error) *error = "no runtime folder: XDG_RUNTIME_DIR is not set and the user has no home folder";
        return {};
    }
    std::string problem;
    if (!MakePrivateFolders(dir, &problem)) {
        if (error) *error = "no runtime folder: " + problem;
        return {};
    }
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) {
        if (error) *error = "cannot read " + dir + ": " + std::strerror(errno);
        return {};
    }
    if (!S_ISDIR(info.st_mode)) {
        if (error) *error = dir + " is not a folder of this user (it is a link or a file)";
        return {};
    }
    if (info.st_uid != ::geteuid()) {
        if (error) {
            *error = dir + " is not a folder of this user (it belongs to uid " + std::to_string(info.st_uid) + ")";
        }
        return {};
    }
    if ((info.st_mode & 0077) != 0) {
        if (error) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
            *error = dir + " may be entered by other users (mode must be 0700, it is " + mode + ")";
        }
        return {};
    }
    return dir;
}

}  // namespace platform
