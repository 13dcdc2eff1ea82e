#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/driverstore/InfFile.h"

namespace platform {

// Error codes of the store, with the values installers know them by.
enum StoreError : std::uint32_t {
    kStoreOk = 0,
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorAccessDenied = 5,
    kErrorInvalidData = 13,
    kErrorWriteFault = 29,
    kErrorFileExists = 80,
    kErrorInvalidParameter = 87,
    kErrorDiskFull = 112,
    kErrorStoppedOnSymlink = 681,
    kErrorSectionNotFound = 0xE0000102,
};

struct StoreStatus {
    std::uint32_t code = kStoreOk;
    std::string text;  // what failed, for people

    bool Ok() const { return code == kStoreOk; }
    static StoreStatus Failure(std::uint32_t code, std::string text) { return {code, std::move(text)}; }
};

// How a package copy treats the same package already in the store.
enum class CopyStyle {
    NoOverwrite,  // present: fails with kErrorFileExists and names it
    ReplaceOnly,  // present: copied again over it; absent: fails with kErrorFileNotFound
};

struct CopyResult {
    StoreStatus status;
    std::string destination;  // path of the published INF ("<root>/inf/oem<N>.inf") when one is named
};

// What a path of the store names.
enum class EntryType { Missing, Folder, File, Other };

// The system's store of driver packages. A package is an INF and the files its
// "[SourceDisksFiles]" section lists, lying beside it; the store publishes each
// package it holds as "oem<N>.inf".
class DriverStore {
public:
    virtual ~DriverStore() = default;

    // Hears the path of every symbolic link the store refused to follow on its
    // way from the root; the refused call fails (kErrorStoppedOnSymlink, ELOOP).
    virtual void SetRefusalListener(std::function<void(const std::string& link)> listener) = 0;

    // The system folder (no trailing '/'), made when missing; nothing with
    // `error` set to the errno of the failure.
    virtual std::optional<std::string> SystemFolder(int& error) = 0;
    // The names in `folder`, a folder below the system folder, sorted; nothing
    // with `error` set to the errno of the failure.
    virtual std::optional<std::vector<std::string>> FolderNames(const std::string& folder, int& error) = 0;
    // What `path`, a path below the system folder, names; a symbolic link at it
    // or on the way to it is refused and the path taken as Missing.
    virtual EntryType TypeOf(const std::string& path) = 0;
    // Opens the INF at `path`; nothing with `status` saying why.
    virtual std::optional<InfFile> OpenInf(const std::string& path, StoreStatus& status) = 0;
    // Copies the package whose INF is at `path` into the store.
    virtual CopyResult CopyOemInf(const std::string& path, CopyStyle style) = 0;
    // Installs `section` of the opened INF's package, which must be in the store.
    virtual StoreStatus InstallSection(const InfFile& inf, const std::string& section) = 0;
    // Removes the published package `oemName` ("oem<N>.inf") from the store.
    virtual StoreStatus UninstallOemInf(const std::string& oemName) = 0;
    // Moves a backup folder of the system folder to the recycle bin, from where it can be restored.
    virtual StoreStatus RecycleFolder(const std::string& folder) = 0;
};

}  // namespace platform
