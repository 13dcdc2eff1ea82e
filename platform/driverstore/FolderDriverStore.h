#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/driverstore/DriverStore.h"
#include "platform/driverstore/PackageRecord.h"
#include "platform/files/ConfinedFolder.h"

namespace platform {

// The driver store as folders under one root:
//   <root>/system/                                       the system folder
//   <root>/system/DriverStore/FileRepository/<name>.inf_<crc32>/   each package's files
//   <root>/inf/oem<N>.inf, oem<N>.pkg                   published copies and their records
//   <root>/RecycleBin/                                   folders the setup utility deleted
// Folders are made as needed. The root must be an absolute path. Nothing
// below the root is reached through a symbolic link: every folder on the way is
// opened relative to the one before without following one, so the store never
// reads, writes, moves or deletes outside its root through a planted link.
class FolderDriverStore : public DriverStore {
public:
    explicit FolderDriverStore(std::string root);

    // $KORVEX_SYSTEM_ROOT, else "/var/lib/korvex".
    static std::string RootFromEnvironment();

    void SetRefusalListener(std::function<void(const std::string& link)> listener) override {
        refusalListener_ = std::move(listener);
    }
    std::optional<std::string> SystemFolder(int& error) override;
    std::optional<std::vector<std::string>> FolderNames(const std::string& folder, int& error) override;
    EntryType TypeOf(const std::string& path) override;
    std::optional<InfFile> OpenInf(const std::string& path, StoreStatus& status) override;
    CopyResult CopyOemInf(const std::string& path, CopyStyle style) override;
    StoreStatus InstallSection(const InfFile& inf, const std::string& section) override;
    StoreStatus UninstallOemInf(const std::string& oemName) override;
    StoreStatus RecycleFolder(const std::string& folder) override;

private:
    // Names in the INF folder.
    struct Published {
        std::string oemName;  // "oem<N>.inf"
        std::string record;   // "oem<N>.pkg"
    };
    // A file a package lists, open for copying.
    using ListedFile = std::pair<std::string, UniqueFd>;

    static Published PublishedAs(const std::string& oemName);
    bool RootUsable(StoreStatus& status) const;
    // Makes the root and the folders leading to it when missing.
    void MakeRoot() const;
    // The folder `relative` below the root, reached without following a link.
    std::optional<ConfinedFolder> OpenFolder(std::string_view relative, ConfinedFolder::Make make,
                                             StoreStatus& status) const;
    // Tells the listener of a link not followed.
    void Refuse(const std::string& link) const;
    // The failure of a folder's opening; a refused link is told to the listener.
    StoreStatus FromFailure(const ConfinedFolder::Failure& failure, const char* what) const;
    // `path` relative to the root when it lies below it.
    std::optional<std::string> BelowRoot(const std::filesystem::path& path) const;
    // Opens a file of a package for reading: below the root without following a link.
    UniqueFd OpenSource(const std::filesystem::path& file, StoreStatus& status) const;
    std::optional<InfFile> ReadInf(const std::filesystem::path& path, StoreStatus& status) const;
    // The published package whose INF has exactly these bytes (the lowest N).
    std::optional<Published> FindPublished(const ConfinedFolder& infFolder, const std::string& bytes,
                                           StoreStatus& status) const;
    // Claims the lowest free number by creating its record; nothing on failure.
    std::optional<Published> ClaimFreeNumber(const ConfinedFolder& infFolder, StoreStatus& status) const;
    StoreStatus CopyPackage(const std::filesystem::path& source, const InfFile& inf,
                            const std::vector<ListedFile>& files, const std::string& folder,
                            const std::string& infName) const;
    std::optional<PackageRecord> ReadRecord(const ConfinedFolder& infFolder, const Published& published,
                                            StoreStatus& status) const;

    std::filesystem::path root_;
    std::function<void(const std::string& link)> refusalListener_;
};

}  // namespace platform
