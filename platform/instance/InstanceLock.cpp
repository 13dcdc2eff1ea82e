#include "platform/instance/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/channel/LocalSocket.h"

namespace platform {
namespace {

// The lock file shares the name rules of the channels: a plain name in the
// runtime dir, opened through the checked folder without following a link.
UniqueFd OpenLockFile(const std::string& name, std::string* error) {
    const std::optional<ChannelPlace> place = LocalChannelPlace(name, error);
    if (!place) return UniqueFd();
    UniqueFd fd = place->folder.OpenFile(name, O_RDWR | O_CREAT);
    if (!fd.Valid()) {
        if (error) *error = place->Path() + ": " + std::strerror(errno);
        return UniqueFd();
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        if (error) *error = place->Path() + ": not a lock file of this user";
        return UniqueFd();
    }
    return fd;
}

int TryLock(int fd) {
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

}  // namespace

InstanceLock::Outcome InstanceLock::TryAcquire(const std::string& name, std::unique_ptr<InstanceLock>& lock,
                                               std::string* error) {
    UniqueFd fd = OpenLockFile(name, error);
    if (!fd.Valid()) return Outcome::Failed;
    const int rc = TryLock(fd.Get());
    if (rc == EWOULDBLOCK) return Outcome::HeldByOther;
    if (rc != 0) {
        if (error) *error = name + ": " + std::strerror(rc);
        return Outcome::Failed;
    }
    lock = std::make_unique<InstanceLock>(std::move(fd));
    return Outcome::Acquired;
}

bool InstanceLock::IsHeld(const std::string& name) {
    // The probe's own lock goes with its descriptor at the end of this call.
    UniqueFd fd = OpenLockFile(name, nullptr);
    return fd.Valid() && TryLock(fd.Get()) == EWOULDBLOCK;
}

}  // namespace platform
