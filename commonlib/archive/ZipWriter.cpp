/*
 * Builds ZIP archives entirely in memory on top of libzip. Open makes an empty growable buffer
 * source and an archive over it. AddBuffer copies each entry's bytes into the ZipArchive and
 * registers them as deflated entries, encrypted when a password was kept. Close writes the archive
 * into that buffer source and reads it back as one string. Calls go Open, any number of AddBuffer,
 * then one Close, which consumes the handle. Every public call stores its code through Finish in a
 * thread-local slot that LastResult reads.
 */
#include "commonlib/archive/ZipWriter.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <limits>

namespace KX_MT_Service {
namespace {

// One slot per thread; it starts at kZipOk, so LastResult on a thread that has made no call
// reports success.
thread_local std::uint32_t lastResult = kZipOk;

// A ZIP name field holds at most this many bytes.
constexpr std::size_t kMaxEntryName = std::numeric_limits<std::uint16_t>::max();

// The whole of an archive without entries: the end of central directory record.
constexpr std::array<std::uint8_t, 22> kEmptyArchive = {0x50, 0x4B, 0x05, 0x06};

// Cuts first, then swaps separators, so the length stays the same: "log\\rawdata\\K0001.log"
// becomes "log/rawdata/K0001.log".
std::string EntryName(const std::string& name) {
    std::string result = name.substr(0, kMaxEntryName);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

// The whole content of `source`, a closed buffer source.
bool ReadSource(zip_source_t* source, std::string& bytes) {
    // The output string is sized from the stat, so a source whose size is unknown is refused
    // before anything is read.
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(source, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0 || zip_source_open(source) != 0) {
        return false;
    }
    // A single read of stat.size bytes; the result is true only when every byte arrived, so a
    // short read counts as a failure.
    bytes.resize(static_cast<std::size_t>(stat.size));
    const zip_int64_t got = zip_source_read(source, bytes.data(), stat.size);
    zip_source_close(source);
    return got >= 0 && static_cast<zip_uint64_t>(got) == stat.size;
}

}  // namespace

// Frees the archive without writing it, which is why a ZipArchive dropped without Close yields
// nothing.
void ZipArchive::Discard::operator()(zip* archive) const {
    zip_discard(archive);
}

// Lets the owning pointer release its reference to the source through the library rather than with
// delete.
void ZipArchive::Free::operator()(zip_source* source) const {
    zip_source_free(source);
}

// The constructor is public so make_unique can call it, but only ZipWriter can make the Key it
// needs.
ZipArchive::ZipArchive(Key, std::unique_ptr<zip_source, Free> source, std::unique_ptr<zip, Discard> archive,
                       std::optional<std::string> password)
    : source_(std::move(source)), archive_(std::move(archive)), password_(std::move(password)) {}

ZipArchive::~ZipArchive() = default;

// Returns the code it stores, so each exit path can be a single `return Finish(...)`.
std::uint32_t ZipWriter::Finish(std::uint32_t code) {
    lastResult = code;
    return code;
}

std::uint32_t ZipWriter::LastResult() {
    return lastResult;
}

ZipArchiveHandle ZipWriter::Open(const std::optional<std::string>& password) {
    zip_error_t error;
    zip_error_init(&error);
    // No initial data: the buffer grows as zip_close writes the archive into it.
    std::unique_ptr<zip_source, ZipArchive::Free> source(zip_source_buffer_create(nullptr, 0, 0, &error));
    std::unique_ptr<zip, ZipArchive::Discard> archive;
    if (source) {
        // ZIP_TRUNCATE starts the archive empty whatever the source holds.
        archive.reset(zip_open_from_source(source.get(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    }
    // Releases the error's resources on the success path and the failure path alike.
    zip_error_fini(&error);
    if (!archive) {
        // If only the source was made, its unique_ptr frees it on return.
        Finish(kZipCannotCreate);
        return nullptr;
    }
    // The archive takes a reference of its own: the bytes outlive zip_close.
    zip_source_keep(source.get());
    std::optional<std::string> key;
    // An empty password is treated like none, so Open("") writes plain entries, as Open(nullopt)
    // does.
    if (password && !password->empty()) {
        key = password;
    }
    Finish(kZipOk);
    return std::make_unique<ZipArchive>(ZipArchive::Key(), std::move(source), std::move(archive), std::move(key));
}

// Copies the data, adds it under the cleaned name, then sets deflate and, when a password is kept,
// traditional PKWARE encryption. Any refusal after the copy undoes what was done and gives
// kZipWriteFailed.
std::uint32_t ZipWriter::AddBuffer(ZipArchive* archive, const void* data, const std::string& entryName, std::size_t length) {
    if (archive == nullptr || data == nullptr || entryName.empty() || length == 0) {
        return Finish(kZipMissingArgument);
    }
    zip* za = archive->archive_.get();
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The copy goes in before the source is made. Each inner vector keeps its heap storage when
    // buffers_ grows, so the pointer given to the library stays valid until close.
    std::vector<std::uint8_t>& copy = archive->buffers_.emplace_back(bytes, bytes + length);

    // With freep 0 the library never frees this memory; buffers_ owns it.
    zip_source_t* source = zip_source_buffer(za, copy.data(), copy.size(), 0);
    if (source == nullptr) {
        // Keeps buffers_ holding only copies for entries that were actually added.
        archive->buffers_.pop_back();
        return Finish(kZipWriteFailed);
    }
    const zip_int64_t index = zip_file_add(za, EntryName(entryName).c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
        // A source that zip_file_add refuses still belongs to the caller and must be freed here.
        // This is the path taken for a name already in the archive.
        zip_source_free(source);
        archive->buffers_.pop_back();
        return Finish(kZipWriteFailed);
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    // Compression flags 0 ask for the default deflate level.
    if (zip_set_file_compression(za, entry, ZIP_CM_DEFLATE, 0) != 0 ||
        (archive->password_ &&
         zip_file_set_encryption(za, entry, ZIP_EM_TRAD_PKWARE, archive->password_->c_str()) != 0)) {
        // Never leave an entry behind that would be written unencrypted.
        zip_delete(za, entry);
        return Finish(kZipWriteFailed);
    }
    // Counts only successful adds; Close uses it to tell an archive without entries.
    ++archive->entries_;
    return Finish(kZipOk);
}

std::uint32_t ZipWriter::Close(ZipArchiveHandle archive, std::string& bytes) {
    // Cleared first, so every failure leaves `bytes` empty.
    bytes.clear();
    if (!archive) {
        return Finish(kZipMissingArgument);
    }
    // On failure archive_ is still owned, so the handle's destruction at return discards it.
    if (zip_close(archive->archive_.get()) != 0) {
        return Finish(kZipWriteFailed);
    }
    // zip_close has freed the archive.
    static_cast<void>(archive->archive_.release());
    // The library leaves an archive without entries out instead of writing it.
    if (archive->entries_ == 0 || zip_source_is_deleted(archive->source_.get())) {
        // Gives the fixed 22-byte record, so callers always receive a readable archive.
        bytes.assign(kEmptyArchive.begin(), kEmptyArchive.end());
        return Finish(kZipOk);
    }
    // Reads the bytes back from the source reference that Open kept with zip_source_keep.
    return Finish(ReadSource(archive->source_.get(), bytes) ? kZipOk : kZipWriteFailed);
}

}  // namespace KX_MT_Service
