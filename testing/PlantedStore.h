#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/files/UniqueFd.h"
#include "testing/FileTree.h"

namespace testing_support {

// A settings store that user `owner` keeps in `folder`: the folder made with
// `mode`, "registry.xml" holding `content` and its lock "registry.xml.lock",
// both the owner's and 0666, the lock held as the owner's running program
// would hold it, for as long as the object lives. Needs root for an owner
// other than this process's user.
class PlantedStore {
public:
    PlantedStore(const std::string& folder, uid_t owner, mode_t mode, const std::string& content)
        : path_(folder + "/registry.xml") {
        std::filesystem::create_directory(folder);
        WriteBytes(path_, content);
        WriteBytes(path_ + ".lock", "");
        for (const std::string& name : {folder, path_, path_ + ".lock"}) {
            made_ = made_ && ::chown(name.c_str(), owner, owner) == 0 &&
                    ::chmod(name.c_str(), name == folder ? mode : 0666) == 0;
        }
        lock_.Reset(::open((path_ + ".lock").c_str(), O_RDWR | O_CLOEXEC));
        made_ = made_ && lock_.Valid() && ::flock(lock_.Get(), LOCK_EX | LOCK_NB) == 0;
    }

    const std::string& Path() const { return path_; }
    // Whether all of it was made as asked and the lock is held.
    bool Made() const { return made_; }
    // Lets the lock go, as the owner's program would when it ends.
    void Release() { lock_.Reset(); }

private:
    std::string path_;
    bool made_ = true;
    platform::UniqueFd lock_;
};

}  // namespace testing_support
