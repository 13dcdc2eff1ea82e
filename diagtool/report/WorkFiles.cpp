#include "diagtool/report/WorkFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "commonlib/log/OnceNotice.h"
#include "platform/notifier/Notifier.h"

namespace scopewell {

bool CreateFolderOrWarn(const std::string& folder, platform::Notifier& notifier) {
    std::string bare = folder;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    if (::mkdir(bare.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        const std::string reason = error == ENOENT ? "path not found" : std::strerror(error);
        KX_MT_Service::SayOnce("CreateDirectory failed:" + bare + ": " + reason);
        notifier.Notify(platform::NoticeKind::Warning, "Warning",
                        error == ENOENT ? "CreateDirectory failed:" + bare + ", path not found\n"
                                        : "CreateDirectory failed:" + bare + " .\n Error message:" + reason + "\n");
        return false;
    }
    struct stat status {};
    return ::stat(bare.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string StateFolderOrWarn(KX_MT_Service::StateFolder folder, platform::Notifier& notifier) {
    std::string refusal;
    const std::string path = KX_MT_Service::PrepareStateFolder(folder, &refusal);
    if (path.empty()) {
        notifier.Notify(platform::NoticeKind::Warning, "Warning", refusal + "\n");
        return {};
    }
    return CreateFolderOrWarn(path, notifier) ? path : std::string();
}

KX_MT_Service::TraceFile OpenWorkFile(const std::string& name, const char* mode, platform::Notifier& notifier,
                                      std::string* path) {
    const std::string folder = KX_MT_Service::SqmTraceFolder();
    if (path) *path = folder.empty() ? std::string() : folder + name;
    // Only this user's private folder is used.
    if (StateFolderOrWarn(KX_MT_Service::kWorkFolder, notifier).empty() || !KX_MT_Service::IsPrivateTraceFolder()) {
        return nullptr;
    }
    return KX_MT_Service::TraceFile(std::fopen((folder + name).c_str(), mode));
}

}  // namespace scopewell
