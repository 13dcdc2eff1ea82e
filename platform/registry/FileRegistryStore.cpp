#include "platform/registry/FileRegistryStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/files/UniqueFd.h"
#include "platform/files/AtomicFile.h"
#include "platform/registry/RegistryXml.h"

namespace platform {
namespace {

// Far above any real registry; keeps a wrong path from filling memory.
constexpr off_t kMaxFileSize = 16 * 1024 * 1024;

bool ReadAll(int fd, std::string* content) {
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        content->append(buffer, static_cast<std::size_t>(got));
        if (content->size() > static_cast<std::size_t>(kMaxFileSize)) {
            errno = EFBIG;
            return false;
        }
    }
}

}  // namespace

FileRegistryStore::Version FileRegistryStore::VersionOf(const struct stat& info) {
    return Version{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

bool FileRegistryStore::Version::operator==(const Version& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

FileRegistryStore::FileRegistryStore(std::string path) : path_(std::move(path)) {
    std::lock_guard<std::mutex> hold(lock_);
    RefreshLocked(true);
}

std::string FileRegistryStore::LoadError() const {
    std::lock_guard<std::mutex> hold(lock_);
    RefreshLocked(false);
    return loadError_;
}

void FileRegistryStore::Read(const std::function<void(const RegistryTree&)>& read) const {
    std::lock_guard<std::mutex> hold(lock_);
    RefreshLocked(false);
    read(tree_);
}

bool FileRegistryStore::Edit(const std::function<bool(RegistryTree&)>& edit) {
    std::lock_guard<std::mutex> hold(lock_);
    if (path_.empty()) {
        return false;
    }
    const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    std::error_code ignored;
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ignored);
    }
    UniqueFd lockFile(::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lockFile.Valid()) {
        return false;
    }
    while (::flock(lockFile.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }
    // Changes start from the file's content under the lock, whatever was seen before.
    RefreshLocked(true);
    if (!loadError_.empty()) {
        return false;
    }
    RegistryTree changed = tree_;
    if (!edit(changed) || !WriteFileAtomically(path_, RegistryToXml(changed))) {
        return false;
    }
    tree_ = std::move(changed);
    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0) {
        seen_ = VersionOf(info);
    } else {
        seen_.reset();
    }
    return true;
}

void FileRegistryStore::RefreshLocked(bool force) const {
    if (path_.empty()) {
        loadError_ = "no registry file path (no home folder)";
        return;
    }
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0) {
        seen_.reset();
        if (errno == ENOENT) {
            // No file yet, or it was removed: an empty registry.
            tree_ = RegistryTree();
            loadError_.clear();
        } else {
            loadError_ = "cannot read " + path_ + ": " + std::strerror(errno);
        }
        return;
    }
    if (!force && seen_ && *seen_ == VersionOf(info)) {
        return;
    }
    seen_.reset();
    UniqueFd file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid() || ::fstat(file.Get(), &info) != 0) {
        loadError_ = "cannot read " + path_ + ": " + std::strerror(errno);
        return;
    }
    std::string content;
    if (info.st_size > kMaxFileSize || !ReadAll(file.Get(), &content)) {
        loadError_ = "cannot read " + path_ + ": " + std::strerror(info.st_size > kMaxFileSize ? EFBIG : errno);
        return;
    }
    RegistryTree loaded;
    std::string error;
    if (RegistryFromXml(content, &loaded, &error)) {
        tree_ = std::move(loaded);
        loadError_.clear();
    } else {
        loadError_ = path_ + " is malformed: " + error;
    }
    seen_ = VersionOf(info);
}

}  // namespace platform
