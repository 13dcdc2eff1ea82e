#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/UniqueFd.h"

namespace platform {

// A folder reached from a root folder without following a symbolic link below
// the root: each part of the way is opened relative to the one before with
// O_NOFOLLOW, so a link planted there is refused rather than followed. Work
// goes through the folder's descriptor, so a link swapped in after the folder
// was opened cannot redirect it either.
class ConfinedFolder {
public:
    enum class Make { No, Yes };
    // Shared: folders made 0755 and files 0644, as a program folder's. Private:
    // a user's own folder, whose content is theirs alone: folders made 0700 and
    // files 0600, and every folder below the root must be a folder of this
    // process's user that no one else may write to (one that others may only
    // read or enter is made 0700 when it is opened). OwnReadable: a user's own
    // folder that others read (as the desktop's autostart folder): checked as
    // a private one, but folders made 0755 and files 0644, and an open folder
    // is left as it is.
    enum class Access { Shared, Private, OwnReadable };
    // What a private folder on the way was refused for.
    enum class Refusal { NoRefusal, LinkOrFile, OtherOwner, OthersMayWrite, OthersMayEnter };

    // Why a folder could not be opened: the errno (ELOOP when a symbolic link
    // stood on the way), the path of the part that failed, and in a private
    // folder what that part was refused for.
    struct Failure {
        int error = 0;
        std::string path;
        Refusal refusal = Refusal::NoRefusal;
        uid_t owner = 0;  // the owner of a folder refused as OtherOwner
    };
    // Whether a replaced file keeps the group's and others' access it had.
    enum class Content { Plain, Secret };

    // Opens the folder `root` (followed as given: it is the caller's choice),
    // then each part of `relative` ("a/b", empty for the root itself) below it.
    // With Make::Yes missing parts are made. A part that is empty, "." or ".."
    // fails with EINVAL.
    static std::optional<ConfinedFolder> Open(const std::string& root, std::string_view relative, Make make,
                                              Failure& failure, Access access = Access::Shared);
    // A folder below this one, by the same rules.
    std::optional<ConfinedFolder> Open(std::string_view relative, Make make, Failure& failure) const;
    // The folder open at `fd`, which the caller opened and checked itself, named `path`.
    static ConfinedFolder Adopt(UniqueFd fd, std::string path, Access access);

    int Fd() const { return fd_.Get(); }
    const std::string& Path() const { return path_; }
    // `name` in this folder, for messages.
    std::string PathOf(std::string_view name) const;

    // The file type bits (S_IFMT) of `name` here, a link reported as a link;
    // 0 when there is nothing of that name.
    mode_t TypeOf(std::string_view name) const;
    // The state of `name` here, a link described as a link; errno on failure.
    bool StatOf(std::string_view name, struct stat& info) const;
    // The names in this folder, sorted; nothing with the errno in `error`.
    std::optional<std::vector<std::string>> Names(int& error) const;
    // Opens `name` read-only without waiting (a pipe or a device cannot stall
    // the reader); a link is refused (ELOOP). Invalid on failure, errno set.
    UniqueFd OpenForReading(std::string_view name) const;
    // Opens the file `name` with `flags` (O_WRONLY, O_RDWR, O_CREAT, O_APPEND,
    // O_TRUNC, ...) without waiting for a pipe's reader; a link is refused
    // (ELOOP), and so is anything but a regular file or a pipe (EINVAL; O_TRUNC
    // reaches only a regular file). A file it makes gets this folder's file
    // mode. Invalid on failure, errno set.
    UniqueFd OpenFile(std::string_view name, int flags) const;
    // Creates `name` empty, only when nothing (not even a link) is there; errno on failure.
    bool CreateNew(std::string_view name) const;
    // Replaces `name` with `content` so that a crash leaves the old file or the
    // new one; a link at `name` is replaced, never written through. errno on
    // failure. In a shared or own readable folder the file is 0644, whatever
    // mode an earlier one had; in a private one a new file is 0600 and a
    // replaced one keeps its owner (where the kernel lets it) and mode, without
    // the group's and others' access when it holds a secret. Temporary copies
    // of `name` that a killed save left are removed first (SweepLeftTemporaries).
    bool WriteFile(std::string_view name, std::string_view content, Content kind = Content::Plain) const;
    // The same with the bytes of the open file `source`.
    bool CopyFile(std::string_view name, int source) const;
    // A new empty file of this process's user with this folder's file mode,
    // made to be put at `target` later: locked by the caller until the
    // descriptor goes, and named `name` (a hidden name of the same family as
    // a save's copies of `target`, which the next sweep removes once no one
    // holds it). Copies that a killed save left are removed first. Invalid
    // with errno on failure.
    UniqueFd NewCopy(std::string_view target, std::string& name) const;
    // Exchanges what the names `one` and `other` lead to, in one step; EINVAL
    // (or ENOSYS, EOPNOTSUPP) where the file system cannot. errno on failure.
    bool Exchange(std::string_view one, std::string_view other) const;
    // Renames `from` to `to`, replacing what stood at `to`; errno on failure.
    bool Rename(std::string_view from, std::string_view to) const;
    // Gives the file `name`, never a link, the permission bits `mode`; errno on failure.
    bool SetMode(std::string_view name, mode_t mode) const;
    // Removes the file or link `name`; true when it is gone (or was not there). errno on failure.
    bool Remove(std::string_view name) const;
    // Removes `name` and, when it is a real folder, everything in it; a link
    // anywhere below is removed itself, never followed. errno on failure.
    bool RemoveTree(std::string_view name) const;

private:
    ConfinedFolder(UniqueFd fd, std::string path, Access access)
        : fd_(std::move(fd)), path_(std::move(path)), access_(access) {}

    mode_t FolderMode() const { return access_ == Access::Private ? 0700 : 0755; }
    mode_t FileMode() const { return access_ == Access::Private ? 0600 : 0644; }
    // Whether the folders below the root must be this user's own.
    bool Checked() const { return access_ != Access::Shared; }
    // Fills a fresh temporary file of this folder with `fill`, syncs it and renames it over `name`.
    template <typename Fill>
    bool Replace(std::string_view name, Content kind, Fill fill) const;
    // Opens a fresh copy of `target` for a save, locked and named `name`.
    UniqueFd OpenCopy(const std::string& target, std::string& name) const;
    // Removes the copies of saves of `target` whose saver cannot be running
    // any more: no one holds their lock, and they were named only once locked
    // or were last written over a minute ago.
    void SweepLeftTemporaries(const std::string& target) const;

    UniqueFd fd_;
    std::string path_;
    Access access_ = Access::Shared;
};

}  // namespace platform
