#include "commonlib/device/SqmTrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commonlib/log/OnceNotice.h"
#include "platform/files/UserFolders.h"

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
    const std::string state = platform::UserStateFolder();
    return state.empty() ? state : state + "{77ADD61E-E89B-49aa-89BB-8EF27F0ACF3D}/";
}

std::string SqmTracePath(const std::string& name) { return SqmTraceFolder() + SanitisedName(name) + ".sqm"; }

namespace {

// Why the folder is not this user's private folder; empty when it is.
// `exists` tells whether there is anything at its path.
std::string FolderRefusal(const std::string& folder, bool& exists) {
    exists = false;
    if (folder.empty()) return "there is no work folder: the user has no home folder";
    const std::string bare = folder.substr(0, folder.size() - 1);
    struct stat status {};
    if (lstat(bare.c_str(), &status) != 0) return "the work folder " + bare + " does not exist";
    exists = true;
    if (!S_ISDIR(status.st_mode)) return "the work folder " + bare + " is a link or a file: nothing is written there";
    if (status.st_uid != geteuid()) {
        return "the work folder " + bare + " belongs to uid " + std::to_string(status.st_uid) +
               ": nothing is written there";
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "the work folder " + bare + " may be written by other users: nothing is written there";
    }
    return {};
}

}  // namespace

std::string WorkFolderRefusal() {
    const std::string folder = SqmTraceFolder();
    bool exists = false;
    std::string refusal = FolderRefusal(folder, exists);
    return exists || folder.empty() ? refusal : std::string();
}

bool IsPrivateTraceFolder() {
    bool exists = false;
    return FolderRefusal(SqmTraceFolder(), exists).empty();
}

bool MakeSqmTraceFolder(std::string* error) {
    const std::string folder = SqmTraceFolder();
    std::string problem;
    if (!folder.empty() && !platform::MakePrivateFolders(folder, &problem)) {
        problem = "the work folder cannot be made: " + problem;
    } else {
        problem = WorkFolderRefusal();
    }
    if (problem.empty()) return true;
    SayOnce(problem);
    if (error) *error = problem;
    return false;
}

TraceFile OpenSqmTrace(const std::string& name, TraceLimit limit) {
    // Only this user's private folder is used; a refused one is said once.
    if (!IsPrivateTraceFolder()) {
        if (const std::string refusal = WorkFolderRefusal(); !refusal.empty()) SayOnce(refusal);
        return nullptr;
    }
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
