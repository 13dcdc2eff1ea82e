/*
 * Builds trace names and paths in the work folder and appends to traces there, opening each file
 * through the confined state folder. Opening never creates the folder; only MakeSqmTraceFolder
 * does.
 */
#include "commonlib/device/SqmTrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "commonlib/log/StateFolder.h"

namespace KX_MT_Service {

namespace {

// 12 MiB minus one byte; a trace is cut only when it is larger than this, not when it is equal.
constexpr off_t kMaxTraceBytes = 12582911;

// Example: "../AB/12 x" becomes "___AB_12_x", and an empty name becomes "_" so the file is never
// just ".sqm".
std::string SanitisedName(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alnum) c = '_';
    }
    return out.empty() ? "_" : out;
}

}  // namespace

std::string SqmTraceFolder() {
    const std::string folder = StateFolderPath(kWorkFolder);
    return folder.empty() ? folder : folder + "/";
}

std::string SqmTraceName(const std::string& name) { return SanitisedName(name) + ".sqm"; }

std::string SqmTracePath(const std::string& name) { return SqmTraceFolder() + SqmTraceName(name); }

bool MakeSqmTraceFolder(std::string* error) {
    platform::FolderProblem problem;
    if (OpenStateFolder(kWorkFolder, platform::ConfinedFolder::Make::Yes, &problem)) return true;
    if (error) *error = problem.line;
    return false;
}

TraceFile OpenSqmTrace(const std::string& name, TraceLimit limit) {
    // Only this user's private folder is used; a refused one is said once.
    const std::optional<platform::ConfinedFolder> folder =
        OpenStateFolder(kWorkFolder, platform::ConfinedFolder::Make::No);
    if (!folder) return nullptr;
    platform::UniqueFd fd = folder->OpenFile(SqmTraceName(name), O_RDWR | O_CREAT | O_APPEND);
    struct stat status {};
    if (!fd.Valid() || fstat(fd.Get(), &status) != 0) return nullptr;
    // Example: a trace of exactly 12582911 bytes is kept and grows to 12582913 with "a\n"; the
    // next open finds it over the limit and, with Truncate, empties it before appending.
    if (status.st_size > kMaxTraceBytes && (limit == TraceLimit::Refuse || ftruncate(fd.Get(), 0) != 0)) {
        return nullptr;
    }
    TraceFile file(fdopen(fd.Get(), "a+"));
    // The descriptor is released only after fdopen has taken it, so on failure it stays with the
    // UniqueFd.
    if (file) static_cast<void>(fd.Release());
    return file;
}

void WriteSqmTrace(const std::string& name, const std::string& text) {
    TraceFile file = OpenSqmTrace(name);
    if (!file) return;
    std::fputs(text.c_str(), file.get());
    std::fflush(file.get());
}

}  // namespace KX_MT_Service
