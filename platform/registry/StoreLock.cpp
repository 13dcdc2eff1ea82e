#include "platform/registry/StoreLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

bool SameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// A file of this user's that no one else may open.
bool UsersAlone(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// Why a new file `made` is not the user's alone.
std::string NotPrivate(const struct stat& made) {
    if (made.st_uid != ::geteuid()) {
        return "a file made here belongs to uid " + std::to_string(made.st_uid) + ", not to uid " +
               std::to_string(::geteuid());
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(made.st_mode & 07777));
    return std::string("a file made here has mode ") + mode + ", not 0600";
}

bool CannotExchange(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

}  // namespace

StoreLock::StoreLock(const StoreFolder& folder, std::string name, Clock& clock)
    : folder_(folder), name_(std::move(name)), clock_(clock) {}

UniqueFd StoreLock::Take(std::string& error) {
    const std::uint64_t limit = clock_.NowMs() + kLimitMs;
    gaveAccess_ = false;
    exchanges_ = true;
    while (true) {
        Pass pass = Look(error);
        if (pass.kind == Pass::Kind::Taken) return std::move(pass.lock);
        if (pass.kind == Pass::Kind::Failed) return UniqueFd();
        if (clock_.NowMs() >= limit) {
            const std::string seconds = std::to_string(kLimitMs / 1000) + " s";
            error = pass.kind == Pass::Kind::Changed
                        ? "another program kept removing or replacing " + Path() + " for " + seconds
                        : "the store is busy: another program held " + Path() + " for " + seconds;
            return UniqueFd();
        }
        // A name that changes at every look is looked at no more often than a held lock.
        if (pass.kind != Pass::Kind::Again) clock_.SleepMs(kPollMs);
    }
}

StoreLock::Pass StoreLock::Look(std::string& error) {
    UniqueFd lock = folder_.OpenFile(name_, O_RDWR | O_CREAT);
    const int opening = errno;
    // A lock needs no right to write: one the user may only read is held all the same.
    if (!lock.Valid() && opening == EACCES) lock = folder_.OpenFile(name_, O_RDONLY);
    if (!lock.Valid()) {
        struct stat named {};
        if ((opening == EACCES || opening == EPERM) && folder_.StatOf(name_, named) && S_ISREG(named.st_mode)) {
            if (named.st_uid != ::geteuid()) return Replace(named, Hold::CannotOpen, error);
            if (!gaveAccess_) {
                gaveAccess_ = true;
                if (folder_.SetMode(name_, 0600)) return {Pass::Kind::Again, {}};
            }
        }
        return Fail(error, "cannot open " + Path() + ": " + std::strerror(opening));
    }
    struct stat opened {};
    if (!folder_.StatOfOpen(lock.Get(), opened)) {
        return Fail(error, "cannot open " + Path() + ": " + std::strerror(errno));
    }
    const bool own = opened.st_uid == ::geteuid();
    if (const int locking = folder_.LockAtOnce(lock.Get()); locking != 0) {
        if (locking != EWOULDBLOCK) lockError_ = locking;
        if (!own) return Replace(opened, locking == EWOULDBLOCK ? Hold::HeldElsewhere : Hold::CannotLock, error);
        if (locking != EWOULDBLOCK) return Fail(error, "cannot lock " + Path() + ": " + std::strerror(locking));
        return {Pass::Kind::Wait, {}};
    }
    // Held here: no program of the user's holds it, so it may be replaced.
    if (!UsersAlone(opened)) return Replace(opened, Hold::Held, error);
    // Replaced or removed while it was being taken: the file now named is the lock.
    struct stat named {};
    if (folder_.StatOf(name_, named) && SameFile(named, opened)) return {Pass::Kind::Taken, std::move(lock)};
    return {Pass::Kind::Changed, {}};
}

StoreLock::Pass StoreLock::Replace(const struct stat& seen, Hold hold, std::string& error) {
    if (!exchanges_ && hold != Hold::Held) return NotHeld(seen, hold, error);
    std::string copyName;
    UniqueFd copy = folder_.NewCopy(name_, copyName);
    struct stat made {};
    if (!copy.Valid() || !folder_.StatOfOpen(copy.Get(), made)) {
        const std::string why = "cannot replace " + Path() + ": " + std::strerror(errno);
        if (copy.Valid()) folder_.Remove(copyName);
        return Fail(error, why);
    }
    if (!UsersAlone(made)) {
        folder_.Remove(copyName);
        return Fail(error, Path() + " cannot be made private here: " + NotPrivate(made));
    }
    if (folder_.Exchange(copyName, name_)) {
        struct stat displaced {};
        if (folder_.StatOf(copyName, displaced) && SameFile(displaced, seen)) {
            folder_.Remove(copyName);
            return {Pass::Kind::Taken, std::move(copy)};
        }
        // Someone replaced it first: theirs goes back, and the new lock goes
        // (held here meanwhile, so no one took it).
        if (!folder_.Exchange(copyName, name_)) {
            return Fail(error, "cannot put back " + Path() + ": " + std::strerror(errno));
        }
        folder_.Remove(copyName);
        return {Pass::Kind::Changed, {}};
    }
    const int exchanging = errno;
    if (!CannotExchange(exchanging)) {
        folder_.Remove(copyName);
        // Gone meanwhile: made anew at the next look.
        if (exchanging == ENOENT) return {Pass::Kind::Changed, {}};
        return Fail(error, "cannot replace " + Path() + ": " + std::strerror(exchanging));
    }
    exchanges_ = false;
    if (hold != Hold::Held) {
        folder_.Remove(copyName);
        return NotHeld(seen, hold, error);
    }
    struct stat named {};
    if (!folder_.StatOf(name_, named) || !SameFile(named, seen)) {
        folder_.Remove(copyName);
        return {Pass::Kind::Changed, {}};
    }
    if (!folder_.Rename(copyName, name_)) {
        const std::string why = "cannot replace " + Path() + ": " + std::strerror(errno);
        folder_.Remove(copyName);
        return Fail(error, why);
    }
    return {Pass::Kind::Taken, std::move(copy)};
}

StoreLock::Pass StoreLock::NotHeld(const struct stat& seen, Hold hold, std::string& error) const {
    // This file system cannot exchange two names: only a lock held here is
    // known to stay at its name until it is renamed over.
    if (hold == Hold::HeldElsewhere) return {Pass::Kind::Wait, {}};
    const std::string why = hold == Hold::CannotLock
                                ? std::string("cannot be locked here (") + std::strerror(lockError_) + ")"
                                : std::string("cannot be opened");
    return Fail(error, Path() + " belongs to uid " + std::to_string(seen.st_uid) +
                           " and cannot be replaced here: the file system cannot exchange two names, and the lock " +
                           why + " to hold it while it is replaced");
}

StoreLock::Pass StoreLock::Fail(std::string& error, const std::string& why) const {
    error = why;
    return {Pass::Kind::Failed, {}};
}

}  // namespace platform
