#include "commonlib/device/SqmTrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commonlib/log/OnceNotice.h"
#include "commonlib/log/StateFolder.h"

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
    const std::string folder = StateFolderPath(kWorkFolder);
    return folder.empty() ? folder : folder + "/";
}

std::string SqmTracePath(const std::string& name) { return SqmTraceFolder() + SanitisedName(name) + ".sqm"; }

std::string WorkFolderRefusal() { return StateFolderRefusal(kWorkFolder); }

bool IsPrivateTraceFolder() { return IsPrivateStateFolder(kWorkFolder); }

bool MakeSqmTraceFolder(std::string* error) { return MakeStateFolder(kWorkFolder, error); }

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
