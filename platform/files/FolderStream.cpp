/*
 * Opens files in a ConfinedFolder as C streams or gzip writers: the descriptor comes from
 * ConfinedFolder::OpenFile and is then handed to fdopen or gzdopen.
 */
#include "platform/files/FolderStream.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

namespace platform {

FileStream OpenStream(const ConfinedFolder& folder, std::string_view name, const char* mode) {
    const std::string_view text = mode;
    const bool update = text.find('+') != std::string_view::npos;
    int flags = 0;
    // Only the first character chooses the flags and only a '+' anywhere changes them, so "b" is
    // accepted but ignored; an empty mode fails with EINVAL.
    switch (text.empty() ? '\0' : text.front()) {
        case 'r':
            flags = update ? O_RDWR : O_RDONLY;
            break;
        case 'w':
            flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            break;
        default:
            errno = EINVAL;
            return nullptr;
    }
    UniqueFd fd = folder.OpenFile(name, flags);
    if (!fd.Valid()) return nullptr;
    FileStream stream(::fdopen(fd.Get(), mode));
    // On success the stream owns the descriptor and fclose closes it, so it is released here; on
    // failure UniqueFd still closes it.
    if (stream) static_cast<void>(fd.Release());
    return stream;
}

gzFile OpenGzipForWriting(const ConfinedFolder& folder, std::string_view name) {
    UniqueFd fd = folder.OpenFile(name, O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd.Valid()) return nullptr;
    gzFile file = ::gzdopen(fd.Get(), "wb");
    // As with fdopen, gzclose then closes the descriptor, so releasing it avoids closing it twice.
    if (file != nullptr) static_cast<void>(fd.Release());
    return file;
}

}  // namespace platform
