#include "commonlib/log/StateFolder.h"

#include "commonlib/log/OnceNotice.h"
#include "platform/files/UserFolders.h"

namespace KX_MT_Service {

std::string StateFolderPath(StateFolder folder) {
    std::string path = platform::UserStateFolder(folder.name);
    if (!path.empty()) path.pop_back();
    return path;
}

std::string StateFolderRefusal(StateFolder folder) {
    const std::string path = StateFolderPath(folder);
    if (path.empty()) return std::string("there is no ") + folder.what + ": the user has no home folder";
    return platform::PrivateFolderRefusal(path, folder.what);
}

bool IsPrivateStateFolder(StateFolder folder) {
    bool exists = false;
    const std::string path = StateFolderPath(folder);
    return !path.empty() && platform::PrivateFolderRefusal(path, folder.what, &exists).empty() && exists;
}

bool MakeStateFolder(StateFolder folder, std::string* error) {
    const std::string path = StateFolderPath(folder);
    std::string problem;
    if (!path.empty() && !platform::MakePrivateFolders(path, &problem)) {
        problem = std::string("the ") + folder.what + " cannot be made: " + problem;
    } else {
        problem = StateFolderRefusal(folder);
    }
    if (problem.empty()) return true;
    SayOnce(problem);
    if (error) *error = problem;
    return false;
}

std::string UsableStateFolder(StateFolder folder, std::string* refusal) {
    const std::string problem = StateFolderRefusal(folder);
    if (problem.empty()) return StateFolderPath(folder);
    SayOnce(problem);
    if (refusal) *refusal = problem;
    return {};
}

std::string PrepareStateFolder(StateFolder folder, std::string* refusal) {
    if (const std::string path = StateFolderPath(folder); !path.empty()) platform::MakePrivateFolders(path);
    return UsableStateFolder(folder, refusal);
}

}  // namespace KX_MT_Service
