/*
 * Keeps driver packages in a folder tree below a configured root. Published INFs and their ".pkg"
 * records sit in "inf", package files sit in a folder per package below
 * PackageRecord::kRepository, and backups are moved from "system/ReinstallBackups" to
 * "RecycleBin". Paths below the root are reached through ConfinedFolder opened from root_, and
 * every ELOOP it reports is passed to the refusal listener as a symbolic link. CopyOemInf parses
 * the INF, opens every listed file and looks for a published INF with the same bytes. It then
 * either rewrites that package or claims the lowest free oem number. InstallSection only records
 * section names, and UninstallOemInf removes the INF, then the package folder, then the record.
 */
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

#include "platform/files/UniqueFd.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Cap on a ".pkg" record read by ReadRecord; a longer record fails the read and the record is
// taken as absent or bad.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;
constexpr std::string_view kOemPrefix = "oem";
constexpr std::string_view kInfSuffix = ".inf";

// Errnos outside these cases, read errors such as EIO among them, all become kErrorWriteFault.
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

// The bytes of the open file `fd` (named `path`) when it is a regular file of at most `limit` bytes.
std::optional<std::string> ReadBounded(const UniqueFd& fd, const std::string& path, std::size_t limit,
                                       StoreStatus& status) {
    // Non-regular files fail before any read. The size test runs after each chunk: with a limit of
    // 10, a file of 10 bytes passes, while an 11-byte file fails on the chunk that brings the
    // total to 11. EINTR is retried.
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        status = FromErrno(errno, "cannot read " + path);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        status = StoreStatus::Failure(kErrorFileNotFound, "not a file: " + path);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            status = FromErrno(errno, "cannot read " + path);
            return std::nullopt;
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > limit) {
            status = StoreStatus::Failure(kErrorInvalidData,
                                          path + ": larger than " + std::to_string(limit) + " bytes");
            return std::nullopt;
        }
    }
    return bytes;
}

// Accepts "oem", one or more ASCII digits, then ".inf", case-sensitively: "oem07.inf" passes,
// while "oem.inf" fails the length test and "OEM1.INF" fails the prefix test.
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
    // Rejects the empty name, either separator, any "..", even inside a name such as "a..b.sys",
    // and control characters below 0x20.
    if (name.empty() || name.find_first_of("/\\") != std::string_view::npos ||
        name.find("..") != std::string_view::npos) {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Lower-case zlib CRC-32 of the whole content, padded to 8 hex digits; a CRC of 0x1a2b gives
// "00001a2b".
std::string Crc32Hex(const std::string& bytes) {
    const uLong crc = ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                              static_cast<uInt>(bytes.size()));
    char text[9];
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(crc & 0xFFFFFFFFUL));
    return text;
}

// The INF's name inside a repository folder "<name>.inf_<crc32>".
std::string InfNameOfFolder(const std::string& folder, const std::string& fallback) {
    // An underscore followed by 8 CRC digits. For example, "net.inf_00001a2b" has 16 characters
    // and an underscore at index 7, so the result is "net.inf". Any other folder name gives
    // `fallback`.
    constexpr std::size_t kSuffix = 9;
    if (folder.size() > kSuffix && folder[folder.size() - kSuffix] == '_') {
        return folder.substr(0, folder.size() - kSuffix);
    }
    return fallback;
}

}  // namespace

// After normalizing, a trailing separator leaves an empty filename, so "/srv/store/" becomes
// "/srv/store". The root "/" is kept as it is, and a relative root stays relative, which
// RootUsable then rejects.
FolderDriverStore::FolderDriverStore(std::string root) : root_(fs::path(std::move(root)).lexically_normal()) {
    if (root_.has_filename() || root_ == root_.root_path()) return;
    root_ = root_.parent_path();
}

std::string FolderDriverStore::RootFromEnvironment() {
    // An empty value counts as unset, and the built-in folder is used.
    const char* configured = std::getenv("KORVEX_SYSTEM_ROOT");
    return configured && *configured ? configured : "/var/lib/korvex";
}

// Maps "oem12.inf" to the record name "oem12.pkg". Every caller passes a name ending in ".inf",
// either checked by IsOemName or built that way.
FolderDriverStore::Published FolderDriverStore::PublishedAs(const std::string& oemName) {
    return {oemName, oemName.substr(0, oemName.size() - kInfSuffix.size()) + ".pkg"};
}

// Called first by the entry points that copy, install, uninstall or recycle, so a relative root
// fails them with kErrorPathNotFound before anything is opened.
bool FolderDriverStore::RootUsable(StoreStatus& status) const {
    if (root_.is_absolute()) return true;
    status = StoreStatus::Failure(kErrorPathNotFound, "the system root is not an absolute path: " + root_.string());
    return false;
}

void FolderDriverStore::MakeRoot() const {
    // The way to the root is the configuration's; a failure shows when the folders below it are opened.
    std::error_code ignored;
    fs::create_directories(root_, ignored);
}

void FolderDriverStore::Refuse(const std::string& link) const {
    if (refusalListener_) refusalListener_(link);
}

// ELOOP goes to the listener and becomes kErrorStoppedOnSymlink. Other errnos are mapped with the
// message `what` followed directly by the path, so callers pass "cannot open " with its trailing
// space.
StoreStatus FolderDriverStore::FromFailure(const ConfinedFolder::Failure& failure, const char* what) const {
    if (failure.error == ELOOP) {
        Refuse(failure.path);
        return StoreStatus::Failure(kErrorStoppedOnSymlink, failure.path + " is a symbolic link");
    }
    return FromErrno(failure.error, what + failure.path);
}

// When asked to make the folder, the root chain is created first, so that the folders below it can
// be made from an existing root.
std::optional<ConfinedFolder> FolderDriverStore::OpenFolder(std::string_view relative, ConfinedFolder::Make make,
                                                            StoreStatus& status) const {
    if (make == ConfinedFolder::Make::Yes) MakeRoot();
    ConfinedFolder::Failure failure;
    std::optional<ConfinedFolder> folder = ConfinedFolder::Open(root_.string(), relative, make, failure);
    if (!folder) {
        status = FromFailure(failure, make == ConfinedFolder::Make::Yes ? "cannot make " : "cannot open ");
    }
    return folder;
}

// Yields the relative path only for an absolute, already normal path strictly below an absolute
// root. With root "/r", "/r/inf" gives "inf", while "/r" itself, "/etc" (which starts with "..")
// and "/r/a/../b" give nothing.
std::optional<std::string> FolderDriverStore::BelowRoot(const fs::path& path) const {
    if (!root_.is_absolute() || !path.is_absolute() || path.lexically_normal() != path) return std::nullopt;
    const fs::path relative = path.lexically_relative(root_);
    if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
    return relative.string();
}

// A source below the root is opened through ConfinedFolder so that a link there is refused. A
// source elsewhere uses plain open, where O_NONBLOCK keeps the open of a FIFO from waiting;
// ReadBounded then rejects the FIFO as not a file.
UniqueFd FolderDriverStore::OpenSource(const fs::path& file, StoreStatus& status) const {
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    UniqueFd fd;
    const std::optional<std::string> relative = BelowRoot(file.parent_path());
    if (relative) {
        const std::optional<ConfinedFolder> folder = OpenFolder(*relative, ConfinedFolder::Make::No, status);
        if (!folder) return fd;
        fd = folder->OpenForReading(file.filename().string());
        // Only ELOOP from the confined open counts as a refusal; any other errno falls through to
        // the generic open failure below.
        if (!fd.Valid() && errno == ELOOP) {
            status = FromFailure({ELOOP, file.string()}, "cannot open ");
            return fd;
        }
    } else {
        fd.Reset(::open(file.c_str(), kFlags));
    }
    if (!fd.Valid()) status = FromErrno(errno, "cannot open " + file.string());
    return fd;
}

// Opens the file, reads at most InfFile::kMaxBytes and parses it; a parse failure becomes
// kErrorInvalidData with the parser's message.
std::optional<InfFile> FolderDriverStore::ReadInf(const fs::path& path, StoreStatus& status) const {
    const UniqueFd fd = OpenSource(path, status);
    if (!fd.Valid()) return std::nullopt;
    const std::optional<std::string> bytes = ReadBounded(fd, path.string(), InfFile::kMaxBytes, status);
    if (!bytes) return std::nullopt;
    std::string error;
    std::optional<InfFile> inf = InfFile::Parse(*bytes, &error);
    if (!inf) status = StoreStatus::Failure(kErrorInvalidData, path.string() + ": " + error);
    return inf;
}

// Reports through errno values rather than StoreStatus; a relative root gives EINVAL, and the root
// and its "system" folder are made when missing.
std::optional<std::string> FolderDriverStore::SystemFolder(int& error) {
    if (!root_.is_absolute()) {
        error = EINVAL;
        return std::nullopt;
    }
    MakeRoot();
    ConfinedFolder::Failure failure;
    const std::optional<ConfinedFolder> folder =
        ConfinedFolder::Open(root_.string(), "system", ConfinedFolder::Make::Yes, failure);
    if (!folder) {
        if (failure.error == ELOOP) Refuse(failure.path);
        error = failure.error;
        return std::nullopt;
    }
    return folder->Path();
}

// A folder outside the root or not in normal form gives EINVAL without touching the disk.
std::optional<std::vector<std::string>> FolderDriverStore::FolderNames(const std::string& folder, int& error) {
    const std::optional<std::string> relative = BelowRoot(folder);
    if (!relative) {
        error = EINVAL;
        return std::nullopt;
    }
    ConfinedFolder::Failure failure;
    const std::optional<ConfinedFolder> opened =
        ConfinedFolder::Open(root_.string(), *relative, ConfinedFolder::Make::No, failure);
    if (!opened) {
        if (failure.error == ELOOP) Refuse(failure.path);
        error = failure.error;
        return std::nullopt;
    }
    return opened->Names(error);
}

// The target and its parent must both lie below the root, so a name directly in the root reports
// Missing because its parent is the root itself.
EntryType FolderDriverStore::TypeOf(const std::string& path) {
    const fs::path target(path);
    const std::optional<std::string> relative = BelowRoot(target.parent_path());
    if (!relative || !BelowRoot(target)) return EntryType::Missing;
    StoreStatus status;
    const std::optional<ConfinedFolder> folder = OpenFolder(*relative, ConfinedFolder::Make::No, status);
    if (!folder) return EntryType::Missing;
    // ConfinedFolder::TypeOf gives the file-type bits, and 0 for a name that is absent. A link at
    // the final name is reported to the listener and taken as Missing.
    switch (folder->TypeOf(target.filename().string())) {
        case 0:
            return EntryType::Missing;
        case S_IFDIR:
            return EntryType::Folder;
        case S_IFREG:
            return EntryType::File;
        case S_IFLNK:
            Refuse(path);
            return EntryType::Missing;
        default:
            return EntryType::Other;
    }
}

std::optional<InfFile> FolderDriverStore::OpenInf(const std::string& path, StoreStatus& status) {
    return ReadInf(path, status);
}

// Finds the published INF whose bytes equal `bytes`. Only a failure to list the folder sets
// `status`; entries that cannot be opened or read are skipped. The size from fstat filters out
// non-matching files before any read, and the read limit of bytes.size() makes a file that grew
// since then fail.
std::optional<FolderDriverStore::Published> FolderDriverStore::FindPublished(const ConfinedFolder& infFolder,
                                                                             const std::string& bytes,
                                                                             StoreStatus& status) const {
    int error = 0;
    std::optional<std::vector<std::string>> names = infFolder.Names(error);
    if (!names) {
        status = FromErrno(error, "cannot list " + infFolder.Path());
        return std::nullopt;
    }
    std::erase_if(*names, [](const std::string& name) { return !IsOemName(name); });
    // Lowest number first: shorter digit runs are smaller numbers.
    std::sort(names->begin(), names->end(), [](const std::string& a, const std::string& b) {
        // Ordering by length first puts "oem9.inf" before "oem10.inf", where plain string order
        // would not. A padded "oem07.inf" sorts after "oem8.inf".
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::string& name : *names) {
        if (infFolder.TypeOf(name) != S_IFREG) continue;
        const UniqueFd fd = infFolder.OpenForReading(name);
        if (!fd.Valid()) continue;
        struct stat info {};
        if (::fstat(fd.Get(), &info) != 0 || static_cast<std::size_t>(info.st_size) != bytes.size()) continue;
        StoreStatus readStatus;
        const std::optional<std::string> copy = ReadBounded(fd, infFolder.PathOf(name), bytes.size(), readStatus);
        // When several published INFs hold the same bytes, the lowest number wins.
        if (copy && *copy == bytes) return PublishedAs(name);
    }
    return std::nullopt;
}

// The record file, created only when absent, reserves the number. If oem1.inf is absent but
// oem1.pkg exists, CreateNew fails with EEXIST and number 2 is tried next, so two claimers never
// get the same number.
std::optional<FolderDriverStore::Published> FolderDriverStore::ClaimFreeNumber(const ConfinedFolder& infFolder,
                                                                               StoreStatus& status) const {
    for (unsigned number = 0;; ++number) {
        const Published published = PublishedAs("oem" + std::to_string(number) + ".inf");
        if (infFolder.TypeOf(published.oemName) != 0) continue;
        if (infFolder.CreateNew(published.record)) return published;
        if (errno != EEXIST) {
            status = FromErrno(errno, "cannot create " + infFolder.PathOf(published.record));
            return std::nullopt;
        }
    }
}

// Writes the INF and every listed file into "<repository>/<folder>", making that folder when
// missing.
StoreStatus FolderDriverStore::CopyPackage(const fs::path& source, const InfFile& inf,
                                           const std::vector<ListedFile>& files, const std::string& folder,
                                           const std::string& infName) const {
    const std::string relative = std::string(PackageRecord::kRepository) + "/" + folder;
    StoreStatus status;
    const std::optional<ConfinedFolder> target = OpenFolder(relative, ConfinedFolder::Make::Yes, status);
    if (!target) return status;
    // A package copied from its own repository folder is already in place.
    if (BelowRoot(source.parent_path()) == relative) return {};

    // The INF is written under `infName`, and each listed file is then copied from the descriptor
    // CopyOemInf already opened.
    if (!target->WriteFile(infName, inf.Bytes())) return FromErrno(errno, "cannot write " + target->PathOf(infName));
    for (const auto& [name, fd] : files) {
        // A link planted in the repository is replaced, never written through.
        if (!target->CopyFile(name, fd.Get())) return FromErrno(errno, "cannot copy " + target->PathOf(name));
    }
    return {};
}

// A record that is absent (ENOENT) or not a regular file yields nothing and leaves `status`
// untouched, which callers take as "no record". Links and other failures set `status`.
std::optional<PackageRecord> FolderDriverStore::ReadRecord(const ConfinedFolder& infFolder,
                                                           const Published& published, StoreStatus& status) const {
    const UniqueFd fd = infFolder.OpenForReading(published.record);
    if (!fd.Valid()) {
        if (errno == ELOOP) {
            status = FromFailure({ELOOP, infFolder.PathOf(published.record)}, "cannot open ");
        } else if (errno != ENOENT) {
            status = FromErrno(errno, "cannot open " + infFolder.PathOf(published.record));
        }
        return std::nullopt;
    }
    StoreStatus readStatus;
    const std::optional<std::string> text = ReadBounded(fd, infFolder.PathOf(published.record), kMaxRecordBytes, readStatus);
    if (!text) {
        if (readStatus.code != kErrorFileNotFound) status = readStatus;
        return std::nullopt;
    }
    return PackageRecord::Parse(*text);
}

// Every listed file is opened before the store is touched, so a bad or missing listed file fails
// without any change to the store.
CopyResult FolderDriverStore::CopyOemInf(const std::string& path, CopyStyle style) {
    CopyResult result;
    if (!RootUsable(result.status)) return result;
    const fs::path source(path);
    const std::optional<InfFile> inf = ReadInf(source, result.status);
    if (!inf) return result;

    std::vector<ListedFile> files;
    if (const std::vector<InfLine>* listed = inf->Section("SourceDisksFiles")) {
        for (const InfLine& line : *listed) {
            if (!IsPlainFileName(line.key)) {
                result.status = StoreStatus::Failure(kErrorInvalidParameter,
                                                     path + ": listed file name is not plain: " + line.key);
                return result;
            }
            StoreStatus opened;
            UniqueFd fd = OpenSource(source.parent_path() / line.key, opened);
            struct stat info {};
            // A refused link below the root keeps its kErrorStoppedOnSymlink status, while every
            // other failure reports the listed file as missing.
            if (opened.code == kErrorStoppedOnSymlink) {
                result.status = opened;
                return result;
            }
            if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
                result.status = StoreStatus::Failure(kErrorFileNotFound, path + ": listed file missing: " + line.key);
                return result;
            }
            files.emplace_back(line.key, std::move(fd));
        }
    }

    // Only NoOverwrite makes the "inf" folder; for ReplaceOnly a missing folder just means there
    // is nothing to replace.
    const ConfinedFolder::Make make =
        style == CopyStyle::NoOverwrite ? ConfinedFolder::Make::Yes : ConfinedFolder::Make::No;
    StoreStatus opened;
    const std::optional<ConfinedFolder> infFolder = OpenFolder("inf", make, opened);
    // A missing "inf" folder is not an error here, and `present` then stays empty.
    if (!infFolder && opened.code != kErrorFileNotFound) {
        result.status = opened;
        return result;
    }
    const std::optional<Published> present =
        infFolder ? FindPublished(*infFolder, inf->Bytes(), result.status) : std::nullopt;
    if (!result.status.Ok()) return result;
    const std::string infName = source.filename().string();

    // The destination is set before the remaining steps, so even a failed replace names the
    // published path.
    if (style == CopyStyle::ReplaceOnly) {
        if (!present) {
            result.status = StoreStatus::Failure(kErrorFileNotFound, "not in the store: " + path);
            return result;
        }
        result.destination = infFolder->PathOf(present->oemName);
        std::optional<PackageRecord> record = ReadRecord(*infFolder, *present, result.status);
        if (!result.status.Ok()) return result;
        const bool recorded = record.has_value();
        // A missing record is rebuilt from the INF name and CRC: for example, "net.inf" with CRC
        // "00001a2b" gives folder "net.inf_00001a2b". It is written only after the package and the
        // INF are in place.
        if (!recorded) record = PackageRecord{infName + "_" + Crc32Hex(inf->Bytes()), {}};
        // With a record present, the stored INF name comes from the record's folder name, so a
        // source with another file name keeps the name already in the repository.
        result.status = CopyPackage(source, *inf, files, record->folder, InfNameOfFolder(record->folder, infName));
        // `present` was found by identical bytes, so this rewrites the published INF with the same
        // content.
        if (result.status.Ok() && !infFolder->WriteFile(present->oemName, inf->Bytes())) {
            result.status = FromErrno(errno, "cannot write " + result.destination);
        }
        if (result.status.Ok() && !recorded && !infFolder->WriteFile(present->record, record->Format())) {
            result.status = FromErrno(errno, "cannot write " + infFolder->PathOf(present->record));
        }
        return result;
    }

    // NoOverwrite on identical content fails with kErrorFileExists and names the published copy.
    if (present) {
        result.destination = infFolder->PathOf(present->oemName);
        result.status = StoreStatus::Failure(kErrorFileExists, "already in the store as " + present->oemName);
        return result;
    }
    const std::optional<Published> claimed = ClaimFreeNumber(*infFolder, result.status);
    if (!claimed) return result;
    const PackageRecord record{infName + "_" + Crc32Hex(inf->Bytes()), {}};
    result.status = CopyPackage(source, *inf, files, record.folder, infName);
    // The record replaces the empty reservation before the published INF is written, so the INF
    // appears last.
    if (result.status.Ok() && !infFolder->WriteFile(claimed->record, record.Format())) {
        result.status = FromErrno(errno, "cannot write " + infFolder->PathOf(claimed->record));
    }
    if (result.status.Ok() && !infFolder->WriteFile(claimed->oemName, inf->Bytes())) {
        result.status = FromErrno(errno, "cannot write " + infFolder->PathOf(claimed->oemName));
    }
    // On failure both entries in "inf" are removed, which releases the claimed number.
    if (!result.status.Ok()) {
        infFolder->Remove(claimed->oemName);
        infFolder->Remove(claimed->record);
        return result;
    }
    result.destination = infFolder->PathOf(claimed->oemName);
    return result;
}

// Installing copies or runs nothing: the section name is appended to the package's record once,
// and the package is found by matching the INF's bytes.
StoreStatus FolderDriverStore::InstallSection(const InfFile& inf, const std::string& section) {
    StoreStatus status;
    if (!RootUsable(status)) return status;
    if (inf.Section(section) == nullptr) {
        return StoreStatus::Failure(kErrorSectionNotFound, "no section [" + section + "] in the INF");
    }
    const std::optional<ConfinedFolder> infFolder = OpenFolder("inf", ConfinedFolder::Make::No, status);
    // A missing "inf" folder means no package has been published, so it is reported as not in the
    // store.
    if (!infFolder) {
        return status.code == kErrorFileNotFound
                   ? StoreStatus::Failure(kErrorFileNotFound, "the package is not in the store")
                   : status;
    }
    const std::optional<Published> present = FindPublished(*infFolder, inf.Bytes(), status);
    if (!status.Ok()) return status;
    if (!present) return StoreStatus::Failure(kErrorFileNotFound, "the package is not in the store");
    std::optional<PackageRecord> record = ReadRecord(*infFolder, *present, status);
    if (!status.Ok()) return status;
    if (!record) return StoreStatus::Failure(kErrorFileNotFound, "no record of " + present->oemName);
    const bool installed = std::any_of(record->sections.begin(), record->sections.end(),
                                       [&](const std::string& name) { return InfNamesEqual(name, section); });
    // A section already recorded, as judged by InfNamesEqual, succeeds without writing.
    if (installed) return {};
    record->sections.push_back(section);
    if (!infFolder->WriteFile(present->record, record->Format())) {
        return FromErrno(errno, "cannot write " + infFolder->PathOf(present->record));
    }
    return {};
}

// The name is checked before anything is opened, so only "oem<digits>.inf" reaches the folder
// calls.
StoreStatus FolderDriverStore::UninstallOemInf(const std::string& oemName) {
    if (!IsOemName(oemName)) {
        return StoreStatus::Failure(kErrorInvalidParameter, "not a published package name: " + oemName);
    }
    StoreStatus status;
    if (!RootUsable(status)) return status;
    const std::optional<ConfinedFolder> infFolder = OpenFolder("inf", ConfinedFolder::Make::No, status);
    if (!infFolder && status.code != kErrorFileNotFound) return status;
    const Published published = PublishedAs(oemName);
    if (!infFolder || infFolder->TypeOf(published.oemName) != S_IFREG) {
        return StoreStatus::Failure(kErrorFileNotFound, "no published package " + oemName);
    }
    const std::optional<PackageRecord> record = ReadRecord(*infFolder, published, status);
    if (!status.Ok()) return status;
    // The package's folder is checked before anything goes, so that a refusal leaves the package whole.
    std::optional<ConfinedFolder> repository;
    if (record) {
        repository = OpenFolder(PackageRecord::kRepository, ConfinedFolder::Make::No, status);
        if (!repository && status.code != kErrorFileNotFound) return status;
        // A missing repository folder is not an error: the status is cleared, and removal goes on
        // without a package folder.
        status = {};
        // The `what` text is empty here because ELOOP always takes FromFailure's refusal branch,
        // which ignores it.
        if (repository && repository->TypeOf(record->folder) == S_IFLNK) {
            return FromFailure({ELOOP, repository->PathOf(record->folder)}, "");
        }
    }

    // Removal runs in the order published INF, package folder, record, and the first failure stops
    // it there.
    if (!infFolder->Remove(published.oemName)) {
        return FromErrno(errno, "cannot remove " + infFolder->PathOf(published.oemName));
    }
    if (repository && !repository->RemoveTree(record->folder)) {
        return FromErrno(errno, "cannot remove " + repository->PathOf(record->folder));
    }
    if (!infFolder->Remove(published.record)) {
        return FromErrno(errno, "cannot remove " + infFolder->PathOf(published.record));
    }
    return {};
}

// Accepts only a normal path of the form "<root>/system/ReinstallBackups/<name>"; for example,
// ".../ReinstallBackups/x/../y" fails the normal-form test.
StoreStatus FolderDriverStore::RecycleFolder(const std::string& folder) {
    StoreStatus status;
    if (!RootUsable(status)) return status;
    const fs::path path(folder);
    const fs::path backups = root_ / "system" / "ReinstallBackups";
    if (path.lexically_normal() != path || path.parent_path() != backups || !path.has_filename()) {
        return StoreStatus::Failure(kErrorInvalidParameter, "not a backup folder: " + folder);
    }
    const std::optional<ConfinedFolder> from = OpenFolder("system/ReinstallBackups", ConfinedFolder::Make::No, status);
    if (!from) return status;
    const std::string name = path.filename().string();
    // A link at the name reports S_IFLNK and is rejected like any other non-folder.
    if (from->TypeOf(name) != S_IFDIR) {
        return StoreStatus::Failure(kErrorInvalidParameter, "not a backup folder: " + folder);
    }
    const std::optional<ConfinedFolder> bin = OpenFolder("RecycleBin", ConfinedFolder::Make::Yes, status);
    if (!bin) return status;

    // A clash in the bin moves the folder under the next free suffix: when "b" is taken, "b.1" is
    // tried, then "b.2", and so on.
    for (unsigned suffix = 0;; ++suffix) {
        const std::string target = suffix == 0 ? name : name + "." + std::to_string(suffix);
        int moved = ::renameat2(from->Fd(), name.c_str(), bin->Fd(), target.c_str(), RENAME_NOREPLACE);
        // EINVAL means the file system lacks RENAME_NOREPLACE, so a type check followed by a plain
        // rename takes its place.
        if (moved != 0 && errno == EINVAL) {
            // A file system without no-replace renames: the check is the best there is.
            if (bin->TypeOf(target) != 0) continue;
            moved = ::renameat(from->Fd(), name.c_str(), bin->Fd(), target.c_str());
        }
        if (moved == 0) return {};
        // EEXIST or ENOTEMPTY means the target name is taken, so the loop tries the next suffix;
        // any other errno ends it.
        if (errno != EEXIST && errno != ENOTEMPTY) {
            return FromErrno(errno, "cannot move " + folder + " to " + bin->PathOf(target));
        }
    }
}

}  // namespace platform
