#include "platform/driverstore/FolderDriverStore.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/files/AtomicFile.h"
#include "platform/files/UniqueFd.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxRecordBytes = 64 * 1024;
constexpr std::string_view kOemPrefix = "oem";
constexpr std::string_view kInfSuffix = ".inf";

std::uint32_t CodeFromErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return kErrorFileNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return kErrorAccessDenied;
        case ENOSPC:
        case EDQUOT:
            return kErrorDiskFull;
        default:
            return kErrorWriteFault;
    }
}

StoreStatus FromErrno(int error, const std::string& what) {
    return StoreStatus::Failure(CodeFromErrno(error), what + ": " + std::strerror(error));
}

StoreStatus FromErrorCode(const std::error_code& error, const std::string& what) {
    return FromErrno(error.value(), what);
}

StoreStatus WriteFile(const fs::path& path, std::string_view content) {
    std::string error;
    if (WriteFileAtomically(path.string(), content, &error)) return {};
    return StoreStatus::Failure(CodeFromErrno(errno), error);
}

// The file's bytes when it is a regular file of at most `limit` bytes.
std::optional<std::string> ReadBounded(const fs::path& path, std::size_t limit, StoreStatus& status) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        status = FromErrno(errno, "cannot open " + path.string());
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        status = FromErrno(errno, "cannot read " + path.string());
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        status = StoreStatus::Failure(kErrorFileNotFound, "not a file: " + path.string());
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            status = FromErrno(errno, "cannot read " + path.string());
            return std::nullopt;
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > limit) {
            status = StoreStatus::Failure(kErrorInvalidData,
                                          path.string() + ": larger than " + std::to_string(limit) + " bytes");
            return std::nullopt;
        }
    }
    return bytes;
}

bool IsOemName(std::string_view name) {
    if (name.size() <= kOemPrefix.size() + kInfSuffix.size() || !name.starts_with(kOemPrefix) ||
        !name.ends_with(kInfSuffix)) {
        return false;
    }
    const std::string_view digits = name.substr(kOemPrefix.size(), name.size() - kOemPrefix.size() - kInfSuffix.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A name that stays inside the folder it is joined to.
bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name.find_first_of("/\\") != std::string_view::npos ||
        name.find("..") != std::string_view::npos) {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string Crc32Hex(const std::string& bytes) {
    const uLong crc = ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                              static_cast<uInt>(bytes.size()));
    char text[9];
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(crc & 0xFFFFFFFFUL));
    return text;
}

// The INF's name inside a repository folder "<name>.inf_<crc32>".
std::string InfNameOfFolder(const std::string& folder, const std::string& fallback) {
    constexpr std::size_t kSuffix = 9;
    if (folder.size() > kSuffix && folder[folder.size() - kSuffix] == '_') {
        return folder.substr(0, folder.size() - kSuffix);
    }
    return fallback;
}

bool IsRealFolder(const fs::path& path) {
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type() == fs::file_type::directory;
}

bool IsRealFile(const fs::path& path) {
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type() == fs::file_type::regular;
}

bool Exists(const fs::path& path) {
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

}  // namespace

FolderDriverStore::FolderDriverStore(std::string root) : root_(fs::path(std::move(root)).lexically_normal()) {
    if (root_.has_filename() || root_ == root_.root_path()) return;
    root_ = root_.parent_path();
}

std::string FolderDriverStore::RootFromEnvironment() {
    const char* configured = std::getenv("KORVEX_SYSTEM_ROOT");
    return configured && *configured ? configured : "/var/lib/korvex";
}

bool FolderDriverStore::RootUsable(StoreStatus& status) const {
    if (root_.is_absolute()) return true;
    status = StoreStatus::Failure(kErrorPathNotFound, "the system root is not an absolute path: " + root_.string());
    return false;
}

fs::path FolderDriverStore::InfFolder() const { return root_ / "inf"; }

fs::path FolderDriverStore::RepositoryFolder() const { return root_ / PackageRecord::kRepository; }

FolderDriverStore::Published FolderDriverStore::PublishedAs(const std::string& oemName) const {
    const std::string stem = oemName.substr(0, oemName.size() - kInfSuffix.size());
    return {oemName, InfFolder() / oemName, InfFolder() / (stem + ".pkg")};
}

std::optional<std::string> FolderDriverStore::SystemFolder(int& error) {
    if (!root_.is_absolute()) {
        error = EINVAL;
        return std::nullopt;
    }
    const fs::path folder = root_ / "system";
    std::error_code made;
    fs::create_directories(folder, made);
    if (made) {
        error = made.value();
        return std::nullopt;
    }
    return folder.string();
}

std::optional<InfFile> FolderDriverStore::OpenInf(const std::string& path, StoreStatus& status) {
    const std::optional<std::string> bytes = ReadBounded(path, InfFile::kMaxBytes, status);
    if (!bytes) return std::nullopt;
    std::string error;
    std::optional<InfFile> inf = InfFile::Parse(*bytes, &error);
    if (!inf) status = StoreStatus::Failure(kErrorInvalidData, path + ": " + error);
    return inf;
}

std::optional<FolderDriverStore::Published> FolderDriverStore::FindPublished(const std::string& bytes,
                                                                             StoreStatus& status) const {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator entries(InfFolder(), error);
    if (error) {
        if (error != std::errc::no_such_file_or_directory) status = FromErrorCode(error, "cannot list " + InfFolder().string());
        return std::nullopt;
    }
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        std::string name = entries->path().filename().string();
        if (IsOemName(name)) names.push_back(std::move(name));
    }
    if (error) {
        status = FromErrorCode(error, "cannot list " + InfFolder().string());
        return std::nullopt;
    }
    // Lowest number first: shorter digit runs are smaller numbers.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::string& name : names) {
        const Published published = PublishedAs(name);
        std::error_code sizeError;
        if (!IsRealFile(published.inf) || fs::file_size(published.inf, sizeError) != bytes.size() || sizeError) {
            continue;
        }
        StoreStatus readStatus;
        const std::optional<std::string> copy = ReadBounded(published.inf, bytes.size(), readStatus);
        if (copy && *copy == bytes) return published;
    }
    return std::nullopt;
}

std::optional<FolderDriverStore::Published> FolderDriverStore::ClaimFreeNumber(StoreStatus& status) const {
    std::error_code made;
    fs::create_directories(InfFolder(), made);
    if (made) {
        status = FromErrorCode(made, "cannot make " + InfFolder().string());
        return std::nullopt;
    }
    for (unsigned number = 0;; ++number) {
        const Published published = PublishedAs("oem" + std::to_string(number) + ".inf");
        if (Exists(published.inf)) continue;
        const int fd = ::open(published.record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return published;
        }
        if (errno != EEXIST) {
            status = FromErrno(errno, "cannot create " + published.record.string());
            return std::nullopt;
        }
    }
}

StoreStatus FolderDriverStore::CopyPackage(const fs::path& source, const InfFile& inf,
                                           const std::vector<std::string>& files, const fs::path& folder,
                                           const std::string& infName) const {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return FromErrorCode(error, "cannot make " + folder.string());
    // A package copied from its own repository folder is already in place.
    const fs::path sourceFolder = source.parent_path();
    if (fs::equivalent(folder, sourceFolder, error) && !error) return {};

    if (StoreStatus written = WriteFile(folder / infName, inf.Bytes()); !written.Ok()) return written;
    for (const std::string& file : files) {
        // A link planted in the repository must not redirect the copy.
        fs::remove(folder / file, error);
        if (!fs::copy_file(sourceFolder / file, folder / file, error) || error) {
            return FromErrorCode(error, "cannot copy " + (sourceFolder / file).string());
        }
    }
    return {};
}

std::optional<PackageRecord> FolderDriverStore::ReadRecord(const Published& published, StoreStatus& status) const {
    StoreStatus readStatus;
    const std::optional<std::string> text = ReadBounded(published.record, kMaxRecordBytes, readStatus);
    if (!text) {
        if (readStatus.code != kErrorFileNotFound) status = readStatus;
        return std::nullopt;
    }
    return PackageRecord::Parse(*text);
}

CopyResult FolderDriverStore::CopyOemInf(const std::string& path, CopyStyle style) {
    CopyResult result;
    if (!RootUsable(result.status)) return result;
    const std::optional<InfFile> inf = OpenInf(path, result.status);
    if (!inf) return result;

    const fs::path source(path);
    std::vector<std::string> files;
    if (const std::vector<InfLine>* listed = inf->Section("SourceDisksFiles")) {
        for (const InfLine& line : *listed) {
            if (!IsPlainFileName(line.key)) {
                result.status = StoreStatus::Failure(kErrorInvalidParameter,
                                                     path + ": listed file name is not plain: " + line.key);
                return result;
            }
            std::error_code ignored;
            if (!fs::is_regular_file(source.parent_path() / line.key, ignored)) {
                result.status = StoreStatus::Failure(kErrorFileNotFound, path + ": listed file missing: " + line.key);
                return result;
            }
            files.push_back(line.key);
        }
    }

    const std::optional<Published> present = FindPublished(inf->Bytes(), result.status);
    if (!result.status.Ok()) return result;
    const std::string infName = source.filename().string();

    if (style == CopyStyle::ReplaceOnly) {
        if (!present) {
            result.status = StoreStatus::Failure(kErrorFileNotFound, "not in the store: " + path);
            return result;
        }
        result.destination = present->inf.string();
        std::optional<PackageRecord> record = ReadRecord(*present, result.status);
        if (!result.status.Ok()) return result;
        const bool recorded = record.has_value();
        if (!recorded) record = PackageRecord{infName + "_" + Crc32Hex(inf->Bytes()), {}};
        result.status = CopyPackage(source, *inf, files, RepositoryFolder() / record->folder,
                                    InfNameOfFolder(record->folder, infName));
        if (result.status.Ok()) result.status = WriteFile(present->inf, inf->Bytes());
        if (result.status.Ok() && !recorded) result.status = WriteFile(present->record, record->Format());
        return result;
    }

    if (present) {
        result.destination = present->inf.string();
        result.status = StoreStatus::Failure(kErrorFileExists, "already in the store as " + present->oemName);
        return result;
    }
    const std::optional<Published> claimed = ClaimFreeNumber(result.status);
    if (!claimed) return result;
    const PackageRecord record{infName + "_" + Crc32Hex(inf->Bytes()), {}};
    result.status = CopyPackage(source, *inf, files, RepositoryFolder() / record.folder, infName);
    if (result.status.Ok()) result.status = WriteFile(claimed->record, record.Format());
    if (result.status.Ok()) result.status = WriteFile(claimed->inf, inf->Bytes());
    if (!result.status.Ok()) {
        std::error_code ignored;
        fs::remove(claimed->inf, ignored);
        fs::remove(claimed->record, ignored);
        return result;
    }
    result.destination = claimed->inf.string();
    return result;
}

StoreStatus FolderDriverStore::InstallSection(const InfFile& inf, const std::string& section) {
    StoreStatus status;
    if (!RootUsable(status)) return status;
    if (inf.Section(section) == nullptr) {
        return StoreStatus::Failure(kErrorSectionNotFound, "no section [" + section + "] in the INF");
    }
    const std::optional<Published> present = FindPublished(inf.Bytes(), status);
    if (!status.Ok()) return status;
    if (!present) return StoreStatus::Failure(kErrorFileNotFound, "the package is not in the store");
    std::optional<PackageRecord> record = ReadRecord(*present, status);
    if (!status.Ok()) return status;
    if (!record) return StoreStatus::Failure(kErrorFileNotFound, "no record of " + present->oemName);
    const bool installed = std::any_of(record->sections.begin(), record->sections.end(),
                                       [&](const std::string& name) { return InfNamesEqual(name, section); });
    if (installed) return {};
    record->sections.push_back(section);
    return WriteFile(present->record, record->Format());
}

StoreStatus FolderDriverStore::UninstallOemInf(const std::string& oemName) {
    if (!IsOemName(oemName)) {
        return StoreStatus::Failure(kErrorInvalidParameter, "not a published package name: " + oemName);
    }
    StoreStatus status;
    if (!RootUsable(status)) return status;
    const Published published = PublishedAs(oemName);
    if (!IsRealFile(published.inf)) {
        return StoreStatus::Failure(kErrorFileNotFound, "no published package " + oemName);
    }
    const std::optional<PackageRecord> record = ReadRecord(published, status);
    if (!status.Ok()) return status;

    std::error_code error;
    if (!fs::remove(published.inf, error) || error) {
        return FromErrorCode(error, "cannot remove " + published.inf.string());
    }
    if (record) {
        const fs::path folder = RepositoryFolder() / record->folder;
        fs::remove_all(folder, error);
        if (error) return FromErrorCode(error, "cannot remove " + folder.string());
    }
    fs::remove(published.record, error);
    if (error) return FromErrorCode(error, "cannot remove " + published.record.string());
    return {};
}

StoreStatus FolderDriverStore::RecycleFolder(const std::string& folder) {
    StoreStatus status;
    if (!RootUsable(status)) return status;
    const fs::path path(folder);
    const fs::path backups = root_ / "system" / "ReinstallBackups";
    if (path.lexically_normal() != path || path.parent_path() != backups || !path.has_filename() ||
        !IsRealFolder(path)) {
        return StoreStatus::Failure(kErrorInvalidParameter, "not a backup folder: " + folder);
    }
    const fs::path bin = root_ / "RecycleBin";
    std::error_code error;
    fs::create_directories(bin, error);
    if (error) return FromErrorCode(error, "cannot make " + bin.string());

    const std::string name = path.filename().string();
    for (unsigned suffix = 0;; ++suffix) {
        const fs::path target = bin / (suffix == 0 ? name : name + "." + std::to_string(suffix));
        int moved = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL) {
            // A file system without no-replace renames: the check is the best there is.
            if (Exists(target)) continue;
            moved = std::rename(path.c_str(), target.c_str());
        }
        if (moved == 0) return {};
        if (errno != EEXIST && errno != ENOTEMPTY) {
            return FromErrno(errno, "cannot move " + folder + " to " + target.string());
        }
    }
}

}  // namespace platform
