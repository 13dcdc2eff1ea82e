/*
 * Keeps a RegistryTree loaded from one XML file and loads it again whenever the file's device,
 * inode, size or modification time differ from the version last read. Reads take lock_, refresh
 * and hand the tree to the caller. Edit takes changing_, opens the folder (making it when needed),
 * takes the file lock through StoreLock, forces a fresh load under lock_, applies the edit to a
 * copy, writes it with WriteSecret and records the new version. A file that fails to load keeps
 * the last good tree for reads and blocks every edit, and notices are told of refusals, failed
 * saves and new load failures.
 */
#include "platform/registry/FileRegistryStore.h"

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

// With no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole string is the name;
// "/a/b/registry.xml" gives "registry.xml".
std::string NameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::string LoadFailureLine(const std::string& error) {
    return "the settings store is not read: " + error + "; nothing is saved over it until it is mended or moved away";
}

}  // namespace

FileRegistryStore::Version FileRegistryStore::VersionOf(const struct stat& info) {
    return Version{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

bool FileRegistryStore::Version::operator==(const Version& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

FileRegistryStore::FileRegistryStore(std::string path, Placement placement, Clock& clock, StoreFolderView view)
    : path_(std::move(path)),
      folderPath_(ParentPath(path_)),
      name_(NameOf(path_)),
      placement_(placement),
      clock_(clock),
      view_(std::move(view)) {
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

void FileRegistryStore::SetLoadFailureNotice(std::function<void(const std::string&)> notice) {
    std::string failing;
    {
        std::lock_guard<std::mutex> hold(lock_);
        RefreshLocked(false);
        failing = failedLoad_;
        // Copied rather than moved, because it is still called below once lock_ is released.
        loadFailureNotice_ = notice;
    }
    // A failure met before the notice was set, as in the constructor, is told here; LoadFailed
    // will not tell it again while failedLoad_ holds the same text.
    if (notice && !failing.empty()) notice(LoadFailureLine(failing));
}

void FileRegistryStore::Read(const std::function<void(const RegistryTree&)>& read) const {
    std::lock_guard<std::mutex> hold(lock_);
    RefreshLocked(false);
    read(tree_);
}

std::unique_ptr<StoreFolder> FileRegistryStore::OpenFolder(ConfinedFolder::Make make, FolderProblem& problem) const {
    // A store named outright lies in a folder held to the settings folder's
    // rule where it leads, but left as the user made it.
    std::optional<ConfinedFolder> folder =
        placement_ == Placement::UserSettings
            ? OpenUserConfigFolder(make, problem)
            : OpenBaseFolder(folderPath_, make, problem, ConfinedFolder::Access::Private, kStoreFolder);
    if (!folder) return nullptr;
    // view_ lets a test wrap the folder, for example in a FakeStoreFolder; without it the real
    // StoreFolder is used.
    return view_ ? view_(std::move(*folder)) : std::make_unique<StoreFolder>(std::move(*folder));
}

bool FileRegistryStore::Edit(const std::function<bool(RegistryTree&)>& edit) {
    // Reads take lock_ alone, so they go on while this change waits for the file's lock.
    std::lock_guard<std::mutex> changing(changing_);
    if (path_.empty()) {
        Say(&FileRegistryStore::saveFailureNotice_, std::string("the settings could not be saved: ") + kNoStorePath);
        return false;
    }
    FolderProblem problem;
    const std::unique_ptr<StoreFolder> folder = OpenFolder(ConfinedFolder::Make::Yes, problem);
    if (!folder) {
        if (problem.kind == FolderProblem::Kind::Refused) {
            Say(&FileRegistryStore::refusalNotice_, problem.line);
            return false;
        }
        return SaveFailed(problem.line.empty() ? "cannot make the folder " + folderPath_ : problem.line);
    }
    std::string error;
    // lockFile stays in scope to the end of Edit, so the load, the edit and the write below all
    // happen while the lock is held; not taking it, including waiting past the limit, is a save
    // failure.
    const UniqueFd lockFile = StoreLock(*folder, name_ + ".lock", clock_).Take(error);
    if (!lockFile.Valid()) return SaveFailed(error);
    RegistryTree changed;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Changes start from the file's content under the lock, whatever was seen before.
        RefreshLocked(true);
        error = loadError_;
        changed = tree_;
    }
    if (!error.empty()) return SaveFailed(error + " (a file that does not load is never written over)");
    // An edit that declines returns false: nothing is written and no notice is told.
    if (!edit(changed)) {
        return false;
    }
    if (!folder->WriteSecret(name_, RegistryToXml(changed))) {
        return SaveFailed(std::strerror(errno));
    }
    struct stat info {};
    // Recording the written file's version lets the next read skip reloading what this store just
    // wrote; if the stat fails, seen_ is cleared so the next read loads the file again.
    const bool seen = folder->StatOf(name_, info);
    std::lock_guard<std::mutex> hold(lock_);
    tree_ = std::move(changed);
    if (seen) {
        seen_ = VersionOf(info);
    } else {
        seen_.reset();
    }
    return true;
}

void FileRegistryStore::Say(std::function<void(const std::string&)> FileRegistryStore::*notice,
                            const std::string& line) const {
    std::function<void(const std::string&)> told;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The function is copied under lock_ and called after it is released, so a notice that
        // reads the store does not take lock_ a second time.
        told = this->*notice;
    }
    if (told) told(line);
}

bool FileRegistryStore::SaveFailed(const std::string& reason) const {
    Say(&FileRegistryStore::saveFailureNotice_, "the settings could not be saved to " + path_ + ": " + reason);
    return false;
}

void FileRegistryStore::LoadFailed(const std::string& error) const {
    // A failure is told only when its text differs from the last one told, so a store read many
    // times over the same broken file says it once.
    if (error != failedLoad_ && loadFailureNotice_) loadFailureNotice_(LoadFailureLine(error));
    failedLoad_ = error;
    loadError_ = error;
}

void FileRegistryStore::LoadNothing(const std::string& error) const {
    seen_.reset();
    // Clearing failedLoad_ means a later failure is told again, even with the same text as before.
    failedLoad_.clear();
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
    FolderProblem problem;
    const std::unique_ptr<StoreFolder> folder = OpenFolder(ConfinedFolder::Make::No, problem);
    struct stat info {};
    if (!folder) {
        if (problem.kind == FolderProblem::Kind::Refused && refusalNotice_) refusalNotice_(problem.line);
        if (problem.kind == FolderProblem::Kind::Failed) {
            seen_.reset();
            LoadFailed(problem.line);
            return;
        }
        // A missing folder has no line and reads as an empty registry; a refused one makes its
        // line the load error and leaves tree_ as it was.
        LoadNothing(problem.line);
        return;
    }
    if (!folder->StatOf(name_, info)) {
        if (errno == ENOENT) {
            LoadNothing(std::string());
        } else {
            seen_.reset();
            LoadFailed("cannot read " + path_ + ": " + std::strerror(errno));
        }
        return;
    }
    // A read of an unchanged file ends here, keeping tree_ and loadError_ from the last load.
    if (!force && seen_ && *seen_ == VersionOf(info)) {
        return;
    }
    seen_.reset();
    // The store holds secrets: it is read only as a file of its own, never through a link.
    if (S_ISLNK(info.st_mode)) {
        LoadFailed("cannot read " + path_ + ": it is a link, which the settings store does not follow");
        // Recording the link's version makes later reads skip it until it changes; its line was
        // told once by LoadFailed.
        seen_ = VersionOf(info);
        return;
    }
    const UniqueFd file = folder->OpenForReading(name_);
    // fstat on the opened descriptor replaces the earlier stat, so the version recorded is the
    // file actually read, even if it was replaced between the two calls; seen_ stays cleared on
    // failure, so the next read tries again.
    if (!file.Valid() || ::fstat(file.Get(), &info) != 0) {
        LoadFailed("cannot read " + path_ + ": " + std::strerror(errno));
        return;
    }
    std::string content;
    std::string error;
    if (!ReadRegularFile(file.Get(), kMaxFileSize, content, &error)) {
        LoadFailed("cannot read " + path_ + ": " + error);
        seen_ = VersionOf(info);
        return;
    }
    RegistryTree loaded;
    // On a parse failure tree_ keeps the last content that loaded, and the version is still
    // recorded so the same broken file is not parsed again.
    if (RegistryFromXml(content, &loaded, &error)) {
        tree_ = std::move(loaded);
        loadError_.clear();
        failedLoad_.clear();
    } else {
        LoadFailed(path_ + " is malformed: " + error);
    }
    seen_ = VersionOf(info);
}

}  // namespace platform
