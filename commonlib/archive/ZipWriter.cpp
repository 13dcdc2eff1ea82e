#include "commonlib/archive/ZipWriter.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>

namespace KX_MT_Service {
namespace {

thread_local std::uint32_t lastResult = kZipOk;

// A ZIP name field holds at most this many bytes.
constexpr std::size_t kMaxEntryName = std::numeric_limits<std::uint16_t>::max();

// The whole of an archive without entries: the end of central directory record.
constexpr std::array<std::uint8_t, 22> kEmptyArchive = {0x50, 0x4B, 0x05, 0x06};

std::string EntryName(const std::string& name) {
    std::string result = name.substr(0, kMaxEntryName);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

// Creates or truncates the file and writes `bytes` into it.
bool WriteNewFile(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (size > 0) {
        file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    }
    file.close();
    return !file.fail();
}

}  // namespace

void ZipArchive::Discard::operator()(zip* archive) const {
    zip_discard(archive);
}

ZipArchive::ZipArchive(Key, std::string path, std::unique_ptr<zip, Discard> archive, std::optional<std::string> password)
    : path_(std::move(path)), archive_(std::move(archive)), password_(std::move(password)) {}

ZipArchive::~ZipArchive() = default;

std::uint32_t ZipWriter::Finish(std::uint32_t code) {
    lastResult = code;
    return code;
}

std::uint32_t ZipWriter::LastResult() {
    return lastResult;
}

ZipArchiveHandle ZipWriter::Open(const std::string& path, const std::optional<std::string>& password) {
    // The file is made here so that a path that cannot be written is reported
    // now, not only when the archive is closed.
    if (path.empty() || !WriteNewFile(path, nullptr, 0)) {
        Finish(kZipCannotCreate);
        return nullptr;
    }
    int error = ZIP_ER_OK;
    std::unique_ptr<zip, ZipArchive::Discard> archive(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!archive) {
        Finish(kZipCannotCreate);
        return nullptr;
    }
    std::optional<std::string> key;
    if (password && !password->empty()) {
        key = password;
    }
    Finish(kZipOk);
    return std::make_unique<ZipArchive>(ZipArchive::Key(), path, std::move(archive), std::move(key));
}

std::uint32_t ZipWriter::AddBuffer(ZipArchive* archive, const void* data, const std::string& entryName, std::size_t length) {
    if (archive == nullptr || data == nullptr || entryName.empty() || length == 0) {
        return Finish(kZipMissingArgument);
    }
    zip* za = archive->archive_.get();
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::vector<std::uint8_t>& copy = archive->buffers_.emplace_back(bytes, bytes + length);

    zip_source_t* source = zip_source_buffer(za, copy.data(), copy.size(), 0);
    if (source == nullptr) {
        archive->buffers_.pop_back();
        return Finish(kZipWriteFailed);
    }
    const zip_int64_t index = zip_file_add(za, EntryName(entryName).c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
        zip_source_free(source);
        archive->buffers_.pop_back();
        return Finish(kZipWriteFailed);
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(za, entry, ZIP_CM_DEFLATE, 0) != 0 ||
        (archive->password_ &&
         zip_file_set_encryption(za, entry, ZIP_EM_TRAD_PKWARE, archive->password_->c_str()) != 0)) {
        // Never leave an entry behind that would be written unencrypted.
        zip_delete(za, entry);
        return Finish(kZipWriteFailed);
    }
    ++archive->entries_;
    return Finish(kZipOk);
}

std::uint32_t ZipWriter::Close(ZipArchiveHandle archive) {
    if (!archive) {
        return Finish(kZipMissingArgument);
    }
    const bool empty = archive->entries_ == 0;
    if (zip_close(archive->archive_.get()) != 0) {
        return Finish(kZipWriteFailed);
    }
    // zip_close has freed the archive.
    static_cast<void>(archive->archive_.release());
    // The library removes an archive without entries instead of writing it.
    if (empty && !WriteNewFile(archive->path_, kEmptyArchive.data(), kEmptyArchive.size())) {
        return Finish(kZipWriteFailed);
    }
    return Finish(kZipOk);
}

}  // namespace KX_MT_Service
