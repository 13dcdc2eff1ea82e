#pragma once

#include <string>
#include <string_view>

namespace platform {

// Replaces `path` with `content` so that a crash at any moment leaves either the
// old file or the new one, never a mix: the bytes go to a temporary file in the
// same folder, are synced, and the temporary file is renamed over the target.
// A symbolic link is written through to its final target, and a replaced file
// keeps its mode and owner.
// Returns false and fills `error` when anything fails; the target is then untouched.
bool WriteFileAtomically(const std::string& path, std::string_view content, std::string* error = nullptr);

}  // namespace platform
