#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// The bytes of the file at `path`; empty when it cannot be read.
std::string ReadBytes(const std::filesystem::path& path);
// Writes `content` to `path`, making its folders.
void WriteBytes(const std::filesystem::path& path, const std::string& content);
// The names in `folder`, sorted; none when it does not exist.
std::vector<std::string> FolderNames(const std::filesystem::path& folder);
// The permission bits (07777) of what is at `path`, a link itself; 0 when nothing is there.
unsigned PermissionBits(const std::filesystem::path& path);
// Every entry below `folder` by relative path: a file's bytes, "/" for a
// folder, "-> target" for a link (never followed), "(special)" for anything
// else (a pipe, a socket), which is never opened.
std::map<std::string, std::string> FolderTree(const std::filesystem::path& folder);

}  // namespace testing_support
