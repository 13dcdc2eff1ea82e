#pragma once

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files/ConfinedFolder.h"
#include "platform/files/UniqueFd.h"

namespace platform {

// The folder of a settings store, as the store works in it: a private
// ConfinedFolder. The steps whose outcome the file system decides (what a
// file's mode and owner are, whether two names can be exchanged, whether a
// file can be locked) are virtual, so that a test can stand in a folder that
// behaves as another file system does.
class StoreFolder {
public:
    explicit StoreFolder(ConfinedFolder folder) : folder_(std::move(folder)) {}
    virtual ~StoreFolder() = default;
    StoreFolder(const StoreFolder&) = delete;
    StoreFolder& operator=(const StoreFolder&) = delete;

    // `name` in this folder, for messages.
    std::string PathOf(std::string_view name) const { return folder_.PathOf(name); }
    // The state of `name`, a link described as a link; errno on failure.
    virtual bool StatOf(std::string_view name, struct stat& info) const { return folder_.StatOf(name, info); }
    // The state of the open file `fd`; errno on failure.
    virtual bool StatOfOpen(int fd, struct stat& info) const { return ::fstat(fd, &info) == 0; }
    // As ConfinedFolder's.
    UniqueFd OpenForReading(std::string_view name) const { return folder_.OpenForReading(name); }
    UniqueFd OpenFile(std::string_view name, int flags) const { return folder_.OpenFile(name, flags); }
    bool SetMode(std::string_view name, mode_t mode) const { return folder_.SetMode(name, mode); }
    bool Remove(std::string_view name) const { return folder_.Remove(name); }
    // Replaces `name` with `content` atomically, closed to the group and others.
    virtual bool WriteSecret(std::string_view name, std::string_view content) const {
        return folder_.WriteFile(name, content, ConfinedFolder::Content::Secret);
    }
    virtual UniqueFd NewCopy(std::string_view target, std::string& name) const {
        return folder_.NewCopy(target, name);
    }
    virtual bool Exchange(std::string_view one, std::string_view other) const {
        return folder_.Exchange(one, other);
    }
    virtual bool Rename(std::string_view from, std::string_view to) const { return folder_.Rename(from, to); }
    // flock(fd, LOCK_EX | LOCK_NB); 0, or the errno it failed with.
    virtual int LockAtOnce(int fd) const { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno; }

private:
    ConfinedFolder folder_;
};

// How a store sees the folder it opened; the folder as it is unless a test says otherwise.
using StoreFolderView = std::function<std::unique_ptr<StoreFolder>(ConfinedFolder)>;

}  // namespace platform
