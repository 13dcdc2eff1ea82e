#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct zip;
struct zip_source;

namespace KX_MT_Service {

// Result codes of the archive writer; 0 is success, every other value a failure.
enum ZipResult : std::uint32_t {
    kZipOk = 0,
    kZipCannotCreate = 0x200,
    kZipMissingArgument = 0x10000,
    // The archive could not be written (an entry refused, a failure on close).
    kZipWriteFailed = 0x400,
};

// One archive being written in memory. Made by ZipWriter::Open, finished by
// ZipWriter::Close; an archive dropped without Close gives nothing.
class ZipArchive {
    struct Discard {
        void operator()(zip* archive) const;
    };
    // Only the writer makes archives.
    class Key {
        friend class ZipWriter;
        Key() = default;
    };

public:
    struct Free {
        void operator()(zip_source* source) const;
    };

    ZipArchive(Key, std::unique_ptr<zip_source, Free> source, std::unique_ptr<zip, Discard> archive,
               std::optional<std::string> password);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

private:
    friend class ZipWriter;

    // The archive's bytes: kept for reading once the archive is written into it.
    std::unique_ptr<zip_source, Free> source_;
    std::unique_ptr<zip, Discard> archive_;
    std::optional<std::string> password_;
    // Entry data is read when the archive is closed, so the archive keeps its own copies.
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::size_t entries_ = 0;
};

using ZipArchiveHandle = std::unique_ptr<ZipArchive>;

// Writes ZIP archives in memory: deflated entries, encrypted with the
// traditional ZIP password encryption when a password is given. The caller
// saves the bytes where it may write (ConfinedFolder::WriteFile), so that the
// library never opens a path itself. Every operation also leaves its code for
// LastResult, per thread, so writers on different threads do not see each
// other's codes.
class ZipWriter {
public:
    // Starts an archive. Null with kZipCannotCreate when the library cannot
    // start one. An empty password writes plain entries.
    static ZipArchiveHandle Open(const std::optional<std::string>& password);
    // Adds `length` bytes of `data` as the entry `entryName`; backslashes in the
    // name become '/'. A null archive or data, an empty name or a zero length give
    // kZipMissingArgument and leave the archive as it was.
    static std::uint32_t AddBuffer(ZipArchive* archive, const void* data, const std::string& entryName, std::size_t length);
    // Finishes the archive into `bytes` (an archive without entries too) and
    // frees it. A null archive gives kZipMissingArgument.
    static std::uint32_t Close(ZipArchiveHandle archive, std::string& bytes);
    // The code of this thread's last operation.
    static std::uint32_t LastResult();

private:
    static std::uint32_t Finish(std::uint32_t code);
};

}  // namespace KX_MT_Service
