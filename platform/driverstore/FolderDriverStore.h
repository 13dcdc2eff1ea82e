#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/driverstore/DriverStore.h"
#include "platform/driverstore/PackageRecord.h"

namespace platform {

// The driver store as folders under one root:
//   <root>/system/                                       the system folder
//   <root>/system/DriverStore/FileRepository/<name>.inf_<crc32>/   each package's files
//   <root>/inf/oem<N>.inf, oem<N>.pkg                   published copies and their records
//   <root>/RecycleBin/                                   folders the setup utility deleted
// Folders are made as needed. The root must be an absolute path.
class FolderDriverStore : public DriverStore {
public:
    explicit FolderDriverStore(std::string root);

    // $KORVEX_SYSTEM_ROOT, else "/var/lib/korvex".
    static std::string RootFromEnvironment();

    std::optional<std::string> SystemFolder(int& error) override;
    std::optional<InfFile> OpenInf(const std::string& path, StoreStatus& status) override;
    CopyResult CopyOemInf(const std::string& path, CopyStyle style) override;
    StoreStatus InstallSection(const InfFile& inf, const std::string& section) override;
    StoreStatus UninstallOemInf(const std::string& oemName) override;
    StoreStatus RecycleFolder(const std::string& folder) override;

private:
    struct Published {
        std::string oemName;  // "oem<N>.inf"
        std::filesystem::path inf;
        std::filesystem::path record;
    };

    bool RootUsable(StoreStatus& status) const;
    std::filesystem::path InfFolder() const;
    std::filesystem::path RepositoryFolder() const;
    Published PublishedAs(const std::string& oemName) const;
    // The published package whose INF has exactly these bytes (the lowest N).
    std::optional<Published> FindPublished(const std::string& bytes, StoreStatus& status) const;
    // Claims the lowest free number by creating its record; nothing on failure.
    std::optional<Published> ClaimFreeNumber(StoreStatus& status) const;
    StoreStatus CopyPackage(const std::filesystem::path& source, const InfFile& inf,
                            const std::vector<std::string>& files, const std::filesystem::path& folder,
                            const std::string& infName) const;
    std::optional<PackageRecord> ReadRecord(const Published& published, StoreStatus& status) const;

    std::filesystem::path root_;
};

}  // namespace platform
