#pragma once

// Reads back the masked archives the programs write, for tests.

#include <zip.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commonlib/archive/ArchiveMask.h"

namespace KX_MT_Service::testing_archive {

// The raw bytes of the file, the head's mask undone.
inline std::vector<char> UnmaskedBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ kArchiveHeadMask);
    return bytes;
}

// Every entry of the masked archive at `path` by name, in archive order as a
// map; nothing when it does not open. Encrypted entries need the password.
inline std::optional<std::map<std::string, std::string>> ReadMaskedArchive(
    const std::string& path, const std::optional<std::string>& password = std::nullopt,
    std::vector<std::string>* order = nullptr) {
    std::vector<char> bytes = UnmaskedBytes(path);
    if (bytes.size() < 4) return std::nullopt;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        if (source) zip_source_free(source);
        return std::nullopt;
    }
    std::map<std::string, std::string> entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        zip_file_t* file = password ? zip_fopen_index_encrypted(archive, static_cast<zip_uint64_t>(i), 0,
                                                                password->c_str())
                                    : zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (!name || !file) continue;
        std::string text;
        char buffer[4096];
        zip_int64_t n;
        while ((n = zip_fread(file, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<std::size_t>(n));
        zip_fclose(file);
        if (order) order->push_back(name);
        entries[name] = std::move(text);
    }
    zip_close(archive);
    return entries;
}

}  // namespace KX_MT_Service::testing_archive
