#pragma once

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <string>

#include "platform/registry/RegistryTreeStore.h"

namespace platform {

// A registry kept in one XML file, shared by every program of the system.
// Reads see the file as it is now: it is loaded again whenever it was replaced.
// Every change is made under a lock file (beside it, "<file>.lock") against the
// newest content and saved at once with an atomic replace, so programs that
// change different values do not undo each other. A file that does not load is
// never written over: changes are refused until it loads again.
class FileRegistryStore final : public RegistryTreeStore {
public:
    explicit FileRegistryStore(std::string path);

    const std::string& Path() const { return path_; }
    // Why the file did not load; empty when it loaded or does not exist yet.
    std::string LoadError() const;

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

    // Loads the file when it is not the version last seen, or always with
    // `force`. Needs lock_.
    void RefreshLocked(bool force) const;

    const std::string path_;
    mutable std::mutex lock_;
    // The last content that loaded; kept for reading while a newer file fails.
    mutable RegistryTree tree_;
    mutable std::string loadError_;
    // The file version tree_ and loadError_ describe; nullopt: none yet.
    mutable std::optional<Version> seen_;
};

}  // namespace platform
