#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// The unpacked bytes of a gzip file; empty when it cannot be opened.
inline std::vector<std::uint8_t> ReadGzipFile(const std::string& path) {
    std::vector<std::uint8_t> out;
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) return out;
    std::uint8_t buffer[4096];
    int n;
    while ((n = gzread(file, buffer, sizeof(buffer))) > 0) out.insert(out.end(), buffer, buffer + n);
    gzclose(file);
    return out;
}

}  // namespace testing_support
