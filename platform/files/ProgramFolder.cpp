/*
 * Finds and caches the folder of the running program: the one kProgramDirVariable names when it is
 * set and not empty, else the folder of the /proc/self/exe link, else the working folder, each
 * ending in '/'. ProgramFolder fills the cache under its mutex on the first call, and again after
 * an empty OverrideProgramFolder clears it. ProgramName reads the link once, on its own.
 */
#include "platform/files/ProgramFolder.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/files/PathVariables.h"
#include "platform/files/UserFolders.h"

namespace platform {
namespace {

// An empty folder becomes "/"; "/opt/k" becomes "/opt/k/", and "/opt/k/" is kept as it is.
std::string WithTrailingSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') {
        folder.push_back('/');
    }
    return folder;
}

std::string FindProgramFolder() {
    if (const char* configured = std::getenv(kProgramDirVariable); configured && *configured) {
        // In the one form every path variable takes, also where nothing anchored it yet.
        const std::string absolute = AbsolutePath(configured);
        return WithTrailingSlash(NormalPath(absolute.empty() ? configured : absolute));
    }
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return WithTrailingSlash(std::filesystem::current_path().string());
    }
    return WithTrailingSlash(exe.parent_path().string());
}

struct FolderCache {
    std::mutex lock;
    std::string folder;
};

FolderCache& Cache() {
    static FolderCache cache;
    return cache;
}

}  // namespace

const std::string& ProgramFolder() {
    FolderCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    // Empty means not yet found, or cleared by an empty override; a found folder is never empty,
    // since WithTrailingSlash always leaves at least a '/'.
    if (cache.folder.empty()) {
        cache.folder = FindProgramFolder();
    }
    return cache.folder;
}

const std::string& ProgramName() {
    static const std::string name = [] {
        std::error_code ec;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec || exe.filename().empty() ? std::string("korvex") : exe.filename().string();
    }();
    return name;
}

void OverrideProgramFolder(const std::string& folder) {
    FolderCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.folder = folder.empty() ? folder : WithTrailingSlash(folder);
}

}  // namespace platform
