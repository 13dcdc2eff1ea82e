#include "diagtool/report/WorkFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/notifier/Notifier.h"

namespace scopewell {

bool CreateFolderOrWarn(const std::string& folder, platform::Notifier& notifier) {
    std::string bare = folder;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    if (::mkdir(bare.c_str(), 0700) != 0 && errno != EEXIST) {
        if (errno == ENOENT) {
            notifier.Notify(platform::NoticeKind::Warning, "Warning",
                            "CreateDirectory failed:" + bare + ", path not found\n");
        } else {
            notifier.Notify(platform::NoticeKind::Warning, "Warning",
                            "CreateDirectory failed:" + bare + " .\n Error message:" + std::strerror(errno) + "\n");
        }
        return false;
    }
    struct stat status {};
    return ::stat(bare.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

KX_MT_Service::TraceFile OpenWorkFile(const std::string& name, const char* mode, platform::Notifier& notifier,
                                      std::string* path) {
    const std::string folder = KX_MT_Service::SqmTraceFolder();
    CreateFolderOrWarn(folder, notifier);
    if (path) *path = folder + name;
    // The folder lies in the shared temporary folder: only a private one is used.
    if (!KX_MT_Service::IsPrivateTraceFolder()) return nullptr;
    return KX_MT_Service::TraceFile(std::fopen((folder + name).c_str(), mode));
}

}  // namespace scopewell
