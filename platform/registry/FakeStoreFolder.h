#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/StoreFolder.h"

namespace platform {

// A store folder for tests that behaves as another file system would: one
// that cannot exchange two names (NFS, CIFS, many FUSE file systems), or one
// that shows every file with a mode or an owner of its own whatever was asked
// (vfat with an fmask, NFS with squashed owners), or one that locks no file.
// The files themselves are the real folder's. It makes at most kCopyLimit new
// copies (a store opens its folder anew for each change), so that a change
// that would replace its lock for ever ends.
class FakeStoreFolder final : public StoreFolder {
public:
    static constexpr int kCopyLimit = 64;

    // A step of the store's that a test may hold back: `name` is the file
    // written, the name renamed over or exchanged with, or the name looked at.
    enum class Step { Write, Rename, Exchange, Look };
    struct Behaviour {
        bool exchanges = true;
        std::optional<mode_t> mode;  // the permission bits every regular file shows
        std::optional<uid_t> owner;  // the owner every file shows
        int lockError = 0;           // the errno every lock fails with (NFS without its lock manager: ENOLCK)
        // Told each step before it is taken, on the store's thread.
        std::function<void(Step, std::string_view name)> before;
    };

    FakeStoreFolder(ConfinedFolder folder, Behaviour behaviour);

    bool StatOf(std::string_view name, struct stat& info) const override;
    bool StatOfOpen(int fd, struct stat& info) const override;
    bool WriteSecret(std::string_view name, std::string_view content) const override;
    UniqueFd NewCopy(std::string_view target, std::string& name) const override;
    bool Exchange(std::string_view one, std::string_view other) const override;
    bool Rename(std::string_view from, std::string_view to) const override;
    int LockAtOnce(int fd) const override;

private:
    void Shown(struct stat& info) const;
    void Before(Step step, std::string_view name) const;

    Behaviour behaviour_;
    mutable int copies_ = 0;
};

}  // namespace platform
