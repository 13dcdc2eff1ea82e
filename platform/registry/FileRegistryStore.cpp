#include "platform/registry/FileRegistryStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/PrivateFolders.h"
#include "platform/files/RegularFile.h"
#include "platform/files/UniqueFd.h"
#include "platform/files/UserFolders.h"
#include "platform/registry/RegistryXml.h"

namespace platform {
namespace {

constexpr char kNoStorePath[] = "no registry file path (no home folder)";


// Far above any real registry; keeps a wrong path from filling memory.
constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;
// The folder of a store named by its path: the user's, writable by no one else.
constexpr BaseKind kStoreFolder{"folder of the settings store", kUsersFolder};

std::string NameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

FileRegistryStore::Version FileRegistryStore::VersionOf(const struct stat& info) {
    return Version{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

bool FileRegistryStore::Version::operator==(const Version& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

FileRegistryStore::FileRegistryStore(std::string path, Placement placement, Clock& clock)
    : path_(std::move(path)),
      folderPath_(ParentPath(path_)),
      name_(NameOf(path_)),
      placement_(placement),
      clock_(clock) {
    std::lock_guard<std::mutex> hold(lock_);
    RefreshLocked(true);
}

std::string FileRegistryStore::LoadError() const {
    std::lock_guard<std::mutex> hold(lock_);
    RefreshLocked(false);
    return loadError_;
}

void FileRegistryStore::SetRefusalNotice(std::function<void(const std::string&)> notice) {
    std::lock_guard<std::mutex> hold(lock_);
    refusalNotice_ = std::move(notice);
}

void FileRegistryStore::SetSaveFailureNotice(std::function<void(const std::string&)> notice) {
    std::lock_guard<std::mutex> hold(lock_);
    saveFailureNotice_ = std::move(notice);
}

void FileRegistryStore::Read(const std::function<void(const RegistryTree&)>& read) const {
    std::lock_guard<std::mutex> hold(lock_);
    RefreshLocked(false);
    read(tree_);
}

std::optional<ConfinedFolder> FileRegistryStore::OpenFolder(ConfinedFolder::Make make, std::string& error) const {
    // A store named outright lies in a folder held to the settings folder's
    // rule where it leads, but left as the user made it.
    FolderProblem problem;
    std::optional<ConfinedFolder> folder =
        placement_ == Placement::UserSettings
            ? OpenUserConfigFolder(make, problem)
            : OpenBaseFolder(folderPath_, make, problem, ConfinedFolder::Access::Private, kStoreFolder);
    error = problem.line;
    refusedFolder_ = problem.kind == FolderProblem::Kind::Refused;
    if (refusedFolder_ && refusalNotice_) refusalNotice_(problem.line);
    return folder;
}

bool FileRegistryStore::Edit(const std::function<bool(RegistryTree&)>& edit) {
    std::lock_guard<std::mutex> hold(lock_);
    if (path_.empty()) {
        if (saveFailureNotice_) saveFailureNotice_(std::string("the settings could not be saved: ") + kNoStorePath);
        return false;
    }
    std::string error;
    const std::optional<ConfinedFolder> folder = OpenFolder(ConfinedFolder::Make::Yes, error);
    if (!folder) {
        // A refused folder was said as such.
        if (!refusedFolder_) SaveFailed(error.empty() ? "cannot make the folder " + folderPath_ : error);
        return false;
    }
    const UniqueFd lockFile = TakeFileLock(*folder, error);
    if (!lockFile.Valid()) return SaveFailed(error);
    // Changes start from the file's content under the lock, whatever was seen before.
    RefreshLocked(true);
    if (!loadError_.empty()) {
        return SaveFailed(loadError_ + " (a file that does not load is never written over)");
    }
    RegistryTree changed = tree_;
    if (!edit(changed)) {
        return false;
    }
    if (!folder->WriteFile(name_, RegistryToXml(changed), ConfinedFolder::Content::Secret)) {
        return SaveFailed(std::strerror(errno));
    }
    tree_ = std::move(changed);
    struct stat info {};
    if (folder->StatOf(name_, info)) {
        seen_ = VersionOf(info);
    } else {
        seen_.reset();
    }
    return true;
}

UniqueFd FileRegistryStore::TakeFileLock(const ConfinedFolder& folder, std::string& error) const {
    const std::string name = name_ + ".lock";
    const std::uint64_t limit = clock_.NowMs() + kLockLimitMs;
    while (true) {
        UniqueFd lock = folder.OpenFile(name, O_RDWR | O_CREAT);
        struct stat opened {};
        if (!lock.Valid() || ::fstat(lock.Get(), &opened) != 0) {
            error = "cannot open " + folder.PathOf(name) + ": " + std::strerror(errno);
            return UniqueFd();
        }
        if ((opened.st_mode & 077) != 0 || opened.st_uid != ::geteuid()) {
            // Taking others' access away would leave the descriptors they hold
            // working: they keep the old file, and no one locks it again.
            if (!folder.Renew(name, opened)) {
                error = "cannot replace " + folder.PathOf(name) + ": " + std::strerror(errno);
                return UniqueFd();
            }
            continue;
        }
        if (::flock(lock.Get(), LOCK_EX | LOCK_NB) == 0) {
            // Renewed while it was being locked: the file now named is the lock.
            struct stat named {};
            if (folder.StatOf(name, named) && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
                return lock;
            }
            continue;
        }
        if (errno != EWOULDBLOCK) {
            error = "cannot lock " + folder.PathOf(name) + ": " + std::strerror(errno);
            return UniqueFd();
        }
        if (clock_.NowMs() >= limit) {
            error = "the store is busy: another program held " + folder.PathOf(name) + " for " +
                    std::to_string(kLockLimitMs / 1000) + " s";
            return UniqueFd();
        }
        clock_.SleepMs(kLockPollMs);
    }
}

bool FileRegistryStore::SaveFailed(const std::string& reason) const {
    if (saveFailureNotice_) saveFailureNotice_("the settings could not be saved to " + path_ + ": " + reason);
    return false;
}

void FileRegistryStore::LoadNothing(const std::string& error) const {
    seen_.reset();
    if (error.empty()) {
        // No file yet, or it was removed: an empty registry.
        tree_ = RegistryTree();
        loadError_.clear();
    } else {
        loadError_ = error;
    }
}

void FileRegistryStore::RefreshLocked(bool force) const {
    if (path_.empty()) {
        loadError_ = kNoStorePath;
        return;
    }
    std::string error;
    const std::optional<ConfinedFolder> folder = OpenFolder(ConfinedFolder::Make::No, error);
    struct stat info {};
    if (!folder) {
        LoadNothing(error);
        return;
    }
    if (!folder->StatOf(name_, info)) {
        LoadNothing(errno == ENOENT ? std::string() : "cannot read " + path_ + ": " + std::strerror(errno));
        return;
    }
    if (!force && seen_ && *seen_ == VersionOf(info)) {
        return;
    }
    seen_.reset();
    const UniqueFd file = folder->OpenForReading(name_);
    if (!file.Valid() || ::fstat(file.Get(), &info) != 0) {
        loadError_ = "cannot read " + path_ + ": " + std::strerror(errno);
        return;
    }
    std::string content;
    if (!ReadRegularFile(file.Get(), kMaxFileSize, content, &error)) {
        loadError_ = "cannot read " + path_ + ": " + error;
        return;
    }
    RegistryTree loaded;
    if (RegistryFromXml(content, &loaded, &error)) {
        tree_ = std::move(loaded);
        loadError_.clear();
    } else {
        loadError_ = path_ + " is malformed: " + error;
    }
    seen_ = VersionOf(info);
}

}  // namespace platform
