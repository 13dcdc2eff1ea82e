/*
 * Passes each file operation on to the real StoreFolder, first telling the test's before callback
 * of the step, and bends the answer as Behaviour asks: stat results show the set mode or owner,
 * exchanges fail with EINVAL, locks fail with the set errno, and new copies fail with EDQUOT past
 * kCopyLimit.
 */
#include "platform/registry/FakeStoreFolder.h"

#include <cerrno>

namespace platform {

FakeStoreFolder::FakeStoreFolder(ConfinedFolder folder, Behaviour behaviour)
    : StoreFolder(std::move(folder)), behaviour_(std::move(behaviour)) {}

void FakeStoreFolder::Shown(struct stat& info) const {
    // The S_IFMT type bits are kept and only regular files take the mode, so a folder or a link
    // still reads as one.
    if (behaviour_.mode && S_ISREG(info.st_mode)) info.st_mode = (info.st_mode & S_IFMT) | *behaviour_.mode;
    if (behaviour_.owner) info.st_uid = *behaviour_.owner;
}

void FakeStoreFolder::Before(Step step, std::string_view name) const {
    if (behaviour_.before) behaviour_.before(step, name);
}

bool FakeStoreFolder::StatOf(std::string_view name, struct stat& info) const {
    Before(Step::Look, name);
    if (!StoreFolder::StatOf(name, info)) return false;
    Shown(info);
    return true;
}

bool FakeStoreFolder::StatOfOpen(int fd, struct stat& info) const {
    if (!StoreFolder::StatOfOpen(fd, info)) return false;
    Shown(info);
    return true;
}

bool FakeStoreFolder::WriteSecret(std::string_view name, std::string_view content) const {
    Before(Step::Write, name);
    return StoreFolder::WriteSecret(name, content);
}

UniqueFd FakeStoreFolder::NewCopy(std::string_view target, std::string& name) const {
    // copies_ counts every call, the refused ones too, so the 65th call and each one after it
    // fail.
    if (++copies_ > kCopyLimit) {
        errno = EDQUOT;
        return UniqueFd();
    }
    return StoreFolder::NewCopy(target, name);
}

bool FakeStoreFolder::Exchange(std::string_view one, std::string_view other) const {
    // The callback hears of the name exchanged with even when exchanges are turned off.
    Before(Step::Exchange, other);
    if (!behaviour_.exchanges) {
        errno = EINVAL;
        return false;
    }
    return StoreFolder::Exchange(one, other);
}

bool FakeStoreFolder::Rename(std::string_view from, std::string_view to) const {
    Before(Step::Rename, to);
    return StoreFolder::Rename(from, to);
}

int FakeStoreFolder::LockAtOnce(int fd) const {
    return behaviour_.lockError != 0 ? behaviour_.lockError : StoreFolder::LockAtOnce(fd);
}

}  // namespace platform
