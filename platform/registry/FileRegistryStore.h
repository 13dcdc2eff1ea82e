#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clock/Clock.h"
#include "platform/files/BaseFolder.h"
#include "platform/files/ConfinedFolder.h"
#include "platform/registry/RegistryTreeStore.h"
#include "platform/registry/StoreFolder.h"
#include "platform/registry/StoreLock.h"

namespace platform {

// A registry kept in one XML file, shared by every program of the system.
// Reads see the file as it is now: it is loaded again whenever it was replaced,
// and they never wait on the lock, nor on a change of another thread waiting
// for it. Every change is made under the store's lock file (beside it,
// "<file>.lock", StoreLock.h says which lock is taken, waited for or replaced)
// against the newest content and saved at once with an atomic replace, so
// that programs that change different values do not undo each other. The lock
// is waited for kLockLimitMs at most, so that a program whose window saves
// stays answering: a change that cannot take it by then is not kept and is
// said as one the busy store refused. A file that does not load is never
// written over: changes are refused until it loads again. The file holds
// secrets (the report mail's password): it is made 0600 and a save takes the
// group's and others' access away, its folders are made 0700, and the files
// are opened through the folder's descriptor without following a link.
class FileRegistryStore final : public RegistryTreeStore {
public:
    // How long a change waits for a lock another program holds, and how often it looks.
    static constexpr std::uint64_t kLockLimitMs = StoreLock::kLimitMs;
    static constexpr std::uint32_t kLockPollMs = StoreLock::kPollMs;

    // Where the file's folder is found.
    enum class Placement {
        // The folder of the path as it is named, checked where it leads as
        // OpenBaseFolder (BaseFolder.h) checks a base: it must be the user's,
        // writable by no one else, and lie in no folder of another user.
        AsNamed,
        UserSettings,  // the user's settings folder, checked as OpenUserConfigFolder says
    };

    // `clock` times the waits for the lock; `view` is how the store sees its
    // folder (a test's folder of another file system), the folder itself when empty.
    explicit FileRegistryStore(std::string path, Placement placement = Placement::AsNamed,
                               Clock& clock = SystemClock(), StoreFolderView view = {});

    const std::string& Path() const { return path_; }
    // Why the file did not load; empty when it loaded or does not exist yet.
    std::string LoadError() const;
    // Told the line of a refused folder (the settings folder, or the folder of
    // a store named outright) each time one is met.
    void SetRefusalNotice(std::function<void(const std::string&)> notice);
    // Told each save that failed otherwise, in one line: "the settings could
    // not be saved to <path>: <why>" (a full disk, a lock that cannot be
    // taken, made private or replaced, one that another program held past
    // the limit, "the store is busy: ...", a file that does not load and is
    // therefore not written over).
    void SetSaveFailureNotice(std::function<void(const std::string&)> notice);
    // Told, in one line, of each version of the file that does not load (cut
    // off, not XML, empty, closed to the user, a folder or a link at its name):
    // "the settings store is not read: <why>; nothing is saved over it until
    // it is mended or moved away", once for each failure that differs from
    // the one before. A file that fails already is told at once.
    void SetLoadFailureNotice(std::function<void(const std::string&)> notice);

protected:
    void Read(const std::function<void(const RegistryTree&)>& read) const override;
    bool Edit(const std::function<bool(RegistryTree&)>& edit) override;

private:
    // What identifies one version of the file: an atomic replace gives a new inode.
    struct Version {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        bool operator==(const Version& other) const;
    };
    static Version VersionOf(const struct stat& info);

    // The folder of the file, made first with `make`; nothing with the
    // reason in `problem` (a missing folder has no line).
    std::unique_ptr<StoreFolder> OpenFolder(ConfinedFolder::Make make, FolderProblem& problem) const;
    // Loads the file when it is not the version last seen, or always with
    // `force`. Needs lock_.
    void RefreshLocked(bool force) const;
    // The file in `folder` is gone or cannot be seen: an empty registry, or `error`. Needs lock_.
    void LoadNothing(const std::string& error) const;
    // The file does not load, for `error`; the load failure notice is told. Needs lock_.
    void LoadFailed(const std::string& error) const;
    // Tells `notice` (one of the notices below) `line`, outside lock_.
    void Say(std::function<void(const std::string&)> FileRegistryStore::*notice, const std::string& line) const;
    // Tells the save failure notice why a save failed; false.
    bool SaveFailed(const std::string& reason) const;

    const std::string path_;
    const std::string folderPath_;
    const std::string name_;
    const Placement placement_;
    Clock& clock_;
    const StoreFolderView view_;
    // One change of this store at a time; held while the change waits for the lock.
    std::mutex changing_;
    // What reads see; never held while a change waits.
    mutable std::mutex lock_;
    std::function<void(const std::string&)> refusalNotice_;
    std::function<void(const std::string&)> saveFailureNotice_;
    std::function<void(const std::string&)> loadFailureNotice_;
    // The last content that loaded; kept for reading while a newer file fails.
    mutable RegistryTree tree_;
    mutable std::string loadError_;
    // The load failure last told (LoadFailed); empty once the file loads or is gone.
    mutable std::string failedLoad_;
    // The file version tree_ and loadError_ describe; nullopt: none yet.
    mutable std::optional<Version> seen_;
};

}  // namespace platform
