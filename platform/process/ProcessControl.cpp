/*
 * Holds the out-of-line parts of the process interface: ProcessHandle owns one descriptor and
 * closes it exactly once across moves, and free functions compare program files and find this
 * user's processes running one. ProcessesRunning lists every process through any ProcessControl,
 * matches each by file identity or by executable name and normal path, and keeps only those whose
 * owner is the effective uid.
 */
#include "platform/process/ProcessControl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/files/UserFolders.h"

namespace platform {

ProcessHandle::~ProcessHandle() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// The source is left with pid 0 and fd -1, so its destructor closes nothing and IsOpen is false.
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), fd_(std::exchange(other.fd_, -1)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    // Without this guard a self-move would close the descriptor and then keep it.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        pid_ = std::exchange(other.pid_, 0);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// "/usr/bin/sleep" gives "sleep"; a path without a slash is returned whole.
std::string ExeNameOfPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<FileIdentity> IdentityOfFile(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link and its target share one identity.
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)};
}

bool SameProgramFile(const std::string& a, const std::string& b) {
    const std::optional<FileIdentity> first = IdentityOfFile(a);
    // first must exist: two missing files would otherwise compare equal as two nothings.
    if (first && first == IdentityOfFile(b)) return true;
    // Covers missing or replaced files: "/gone/work/../prog/./panel" equals "/gone/prog/panel"
    // here.
    return NormalPath(a) == NormalPath(b);
}

std::vector<int> ProcessesRunning(ProcessControl& processes, const std::string& path) {
    std::vector<int> found;
    const auto list = processes.ListProcesses();
    if (!list) return found;
    const std::optional<FileIdentity> program = IdentityOfFile(path);
    const std::string normal = NormalPath(path);
    const std::string name = ExeNameOfPath(normal);
    // The effective uid decides ownership, not the real one.
    const unsigned self = ::geteuid();
    for (const ProcessEntry& entry : *list) {
        // The name test runs first, so image paths are read only for processes whose listed name
        // matches.
        const bool runs = (program && processes.ImageIdentity(entry.pid) == program) ||
                          (entry.exeName == name && [&] {
                              const std::optional<std::string> image = processes.ImagePath(entry.pid);
                              return image && NormalPath(*image) == normal;
                          }());
        // Root may read every process's executable: the owner decides. One
        // that cannot be told is nobody's here.
        if (runs && processes.OwnerUid(entry.pid) == self) found.push_back(entry.pid);
    }
    return found;
}

}  // namespace platform
