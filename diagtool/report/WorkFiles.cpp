/*
 * Opens the user's private state folders and files in the work folder, turning each failure into a
 * "Warning" box so that callers simply go on without the folder or file. A folder that cannot be
 * made is also said on standard error through SayOnce, with its path and reason. OpenWorkFile is
 * built on StateFolderOrWarn, so every file open there repeats the folder check and any warning.
 */
#include "diagtool/report/WorkFiles.h"

#include <cerrno>
#include <cstring>

#include "commonlib/log/OnceNotice.h"
#include "platform/notifier/Notifier.h"

namespace scopewell {

std::optional<platform::ConfinedFolder> StateFolderOrWarn(KX_MT_Service::StateFolder folder,
                                                          platform::Notifier& notifier) {
    platform::FolderProblem problem;
    std::optional<platform::ConfinedFolder> opened =
        KX_MT_Service::OpenStateFolder(folder, platform::ConfinedFolder::Make::Yes, &problem);
    if (opened) return opened;
    // A refused folder shows the problem's own line as the box text, as given; there is no
    // CreateDirectory wording here.
    if (problem.kind == platform::FolderProblem::Kind::Refused) {
        notifier.Notify(platform::NoticeKind::Warning, "Warning", problem.line + "\n");
        return std::nullopt;
    }
    const std::string path = KX_MT_Service::StateFolderPath(folder);
    // ENOENT gets a fixed phrase; any other error uses strerror, e.g. ENOTDIR gives "Not a
    // directory" as the tests expect.
    const std::string reason = problem.error == ENOENT ? "path not found" : std::strerror(problem.error);
    // The standard-error line goes through SayOnce, while the box below is shown on every call.
    KX_MT_Service::SayOnce("CreateDirectory failed:" + path + ": " + reason);
    notifier.Notify(platform::NoticeKind::Warning, "Warning",
                    problem.error == ENOENT ? "CreateDirectory failed:" + path + ", path not found\n"
                                            : "CreateDirectory failed:" + path + " .\n Error message:" + reason + "\n");
    return std::nullopt;
}

KX_MT_Service::TraceFile OpenWorkFile(const std::string& name, const char* mode, platform::Notifier& notifier,
                                      std::string* path) {
    const std::string folderPath = KX_MT_Service::SqmTraceFolder();
    // The path is filled before the folder is checked, so callers get it even when the open fails.
    // The trace folder path ends in a separator, so the name is appended directly, and the path is
    // empty when that folder path is empty.
    if (path) *path = folderPath.empty() ? std::string() : folderPath + name;
    // Only this user's private folder is used.
    const std::optional<platform::ConfinedFolder> folder = StateFolderOrWarn(KX_MT_Service::kWorkFolder, notifier);
    // The stream is opened inside the confined folder that was just checked, not through the path
    // string.
    return folder ? platform::OpenStream(*folder, name, mode) : nullptr;
}

}  // namespace scopewell
