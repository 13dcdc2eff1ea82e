#pragma once

#include <zlib.h>

#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/files/ConfinedFolder.h"

namespace platform {

struct StreamCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileStream = std::unique_ptr<std::FILE, StreamCloser>;

// Opens `name` in `folder` as std::fopen would with `mode` ("r", "w" or "a",
// with "+" and "b" as it knows them), but through the folder's descriptor
// (ConfinedFolder::OpenFile): a link is never followed, and a file it makes
// gets the folder's file mode. Null with errno on failure.
FileStream OpenStream(const ConfinedFolder& folder, std::string_view name, const char* mode);
// Starts `name` in `folder` afresh as a gzip file for writing, the same way
// (as gzopen would with "wb"). Null on failure; the caller closes it with gzclose.
gzFile OpenGzipForWriting(const ConfinedFolder& folder, std::string_view name);

}  // namespace platform
