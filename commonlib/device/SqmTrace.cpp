#include "commonlib/device/SqmTrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace KX_MT_Service {

namespace {

constexpr off_t kMaxTraceBytes = 12582911;

std::string SanitisedName(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alnum) c = '_';
    }
    return out.empty() ? "_" : out;
}

}  // namespace

std::string SqmTraceFolder() {
    const char* temp = std::getenv("TMPDIR");
    std::string folder = (temp != nullptr && *temp != '\0') ? temp : "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder + "{77ADD61E-E89B-49aa-89BB-8EF27F0ACF3D}/";
}

std::string SqmTracePath(const std::string& name) { return SqmTraceFolder() + SanitisedName(name) + ".sqm"; }

bool IsPrivateTraceFolder() {
    const std::string folder = SqmTraceFolder();
    struct stat status {};
    return lstat(folder.substr(0, folder.size() - 1).c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool MakeSqmTraceFolder() {
    const std::string folder = SqmTraceFolder();
    mkdir(folder.substr(0, folder.size() - 1).c_str(), 0700);
    return IsPrivateTraceFolder();
}

TraceFile OpenSqmTrace(const std::string& name, TraceLimit limit) {
    // The folder lies in a shared place: use it only when it is private.
    if (!IsPrivateTraceFolder()) return nullptr;
    struct stat status {};
    const std::string path = SqmTracePath(name);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return nullptr;
    }
    if (status.st_size > kMaxTraceBytes && (limit == TraceLimit::Refuse || ftruncate(fd, 0) != 0)) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "a+");
    if (file == nullptr) close(fd);
    return TraceFile(file);
}

void WriteSqmTrace(const std::string& name, const std::string& text) {
    TraceFile file = OpenSqmTrace(name);
    if (!file) return;
    std::fputs(text.c_str(), file.get());
    std::fflush(file.get());
}

}  // namespace KX_MT_Service
