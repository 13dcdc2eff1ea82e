/*
 * Gives a StateFolder's path and opens the folder through the platform's checked opener, saying a
 * refusal once on standard error.
 */
#include "commonlib/log/StateFolder.h"

#include "commonlib/log/OnceNotice.h"
#include "platform/files/UserFolders.h"

namespace KX_MT_Service {

std::string StateFolderPath(StateFolder folder) {
    std::string path = platform::UserStateFolder(folder.name);
    // Removes the last character of the platform path, its trailing '/'; an empty path stays
    // empty.
    if (!path.empty()) path.pop_back();
    return path;
}

std::optional<platform::ConfinedFolder> OpenStateFolder(StateFolder folder, platform::ConfinedFolder::Make make,
                                                        platform::FolderProblem* problem) {
    platform::FolderProblem found;
    std::optional<platform::ConfinedFolder> opened =
        platform::OpenUserStateFolder({folder.name, folder.what}, make, found);
    // Only refusals are said; a missing folder or one that cannot be made is reported through
    // problem alone.
    if (found.kind == platform::FolderProblem::Kind::Refused) SayOnce(found.line);
    // The caller's problem is optional, but found is filled either way.
    if (problem) *problem = found;
    return opened;
}

}  // namespace KX_MT_Service
