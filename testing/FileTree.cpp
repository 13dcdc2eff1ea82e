/*
 * Filesystem helpers for tests, built on std::filesystem and stat. They read and write whole
 * files, list a folder sorted, read permission bits, and flatten a tree into one map that a test
 * can compare in a single step.
 */
#include "testing/FileTree.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteBytes(const fs::path& path, const std::string& content) {
    // Makes any missing parent folders first, so the file can be created.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::vector<std::string> FolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code form ends quietly when the folder is missing or unreadable, which gives an
    // empty list.
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

unsigned PermissionBits(const fs::path& path) {
    struct stat status {};
    // lstat looks at a link itself, not its target, and 07777 keeps the setuid, setgid, sticky and
    // rwx bits while dropping the file type.
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0u;
}

std::map<std::string, std::string> FolderTree(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    // Unlike FolderNames, this iterator throws when folder cannot be opened.
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), folder).string();
        // Links are checked first because is_directory follows them, so a link to a folder is
        // recorded as a link and not entered.
        if (it->is_symlink()) {
            tree[name] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            tree[name] = "/";
        } else if (it->is_regular_file()) {
            tree[name] = ReadBytes(it->path());
        } else {
            // Never opened: a pipe would wait for a writer.
            tree[name] = "(special)";
        }
    }
    return tree;
}

}  // namespace testing_support
