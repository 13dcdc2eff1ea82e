#pragma once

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

    // Why a folder could not be opened: the errno (ELOOP when a symbolic link
    // stood on the way) and the path of the part that failed.
    struct Failure {
        int error = 0;
        std::string path;
    };

    // Opens the folder `root` (followed as given: it is the caller's choice),
    // then each part of `relative` ("a/b", empty for the root itself) below it.
    // With Make::Yes missing parts are made (mode 0755). A part that is empty,
    // "." or ".." fails with EINVAL.
    static std::optional<ConfinedFolder> Open(const std::string& root, std::string_view relative, Make make,
                                              Failure& failure);
    // A folder below this one, by the same rules.
    std::optional<ConfinedFolder> Open(std::string_view relative, Make make, Failure& failure) const;

    int Fd() const { return fd_.Get(); }
    const std::string& Path() const { return path_; }
    // `name` in this folder, for messages.
    std::string PathOf(std::string_view name) const;

    // The file type bits (S_IFMT) of `name` here, a link reported as a link;
    // 0 when there is nothing of that name.
    mode_t TypeOf(std::string_view name) const;
    // The names in this folder, sorted; nothing with the errno in `error`.
    std::optional<std::vector<std::string>> Names(int& error) const;
    // Opens `name` read-only; a link is refused (ELOOP). Invalid on failure, errno set.
    UniqueFd OpenForReading(std::string_view name) const;
    // Creates `name` empty, only when nothing (not even a link) is there; errno on failure.
    bool CreateNew(std::string_view name) const;
    // Replaces `name` with `content` so that a crash leaves the old file or the
    // new one; a link at `name` is replaced, never written through. errno on failure.
    bool WriteFile(std::string_view name, std::string_view content) const;
    // The same with the bytes of the open file `source`.
    bool CopyFile(std::string_view name, int source) const;
    // Removes the file or link `name`; true when it is gone (or was not there). errno on failure.
    bool Remove(std::string_view name) const;
    // Removes `name` and, when it is a real folder, everything in it; a link
    // anywhere below is removed itself, never followed. errno on failure.
    bool RemoveTree(std::string_view name) const;

private:
    ConfinedFolder(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

    // Fills a fresh temporary file of this folder with `fill`, syncs it and renames it over `name`.
    template <typename Fill>
    bool Replace(std::string_view name, Fill fill) const;

    UniqueFd fd_;
    std::string path_;
};

}  // namespace platform
