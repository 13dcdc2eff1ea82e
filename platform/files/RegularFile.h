#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Reads the whole of `path` into `content` when it is a regular file of at most
// `maxBytes`. The open never blocks, so a FIFO or a device named by someone
// else cannot stall the reader; anything that is not such a file fails with
// the reason in `error`.
bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& content, std::string* error = nullptr);
// The same for a file open at `fd`, read from where it stands.
bool ReadRegularFile(int fd, std::size_t maxBytes, std::string& content, std::string* error = nullptr);

}  // namespace platform
