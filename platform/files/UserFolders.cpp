/*
 * Works out the user's home, settings and state folders from an environment lookup that can be
 * passed in and from the password database, and adds path helpers that work on text plus a creator
 * of private folder chains. A lookup runs AbsoluteVariable, then BaseFolder, then ConfigHome or
 * StateHome, then SystemFolderUnder, and each step passes an empty result straight through, so a
 * user without a home gets empty strings at every level. The forms without arguments bind the
 * process environment and the effective uid. Only AbsolutePath (the working folder) and
 * MakePrivateFolders (stat and mkdir) touch the system; the other helpers read text alone.
 */
#include "platform/files/UserFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// The variable's value when it is an absolute path, else empty.
std::string AbsoluteVariable(const EnvironmentLookup& lookup, const char* name) {
    // A null pointer means unset; an empty or relative value fails the '/' test, so both are
    // treated as unset.
    const char* value = lookup(name);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

std::string BaseFolder(const EnvironmentLookup& lookup, unsigned uid, const char* variable, const char* underHome) {
    // An absolute variable wins and is trimmed, so "/s/" gives "/s"; underHome starts with '/', so
    // the home is trimmed before it is appended.
    if (std::string base = AbsoluteVariable(lookup, variable); !base.empty()) return WithoutTrailingSlashes(base);
    const std::string home = HomeFolder(lookup, uid);
    // For example a home of "/home/u/" is trimmed to "/home/u" and becomes "/home/u/.config".
    return home.empty() ? std::string() : WithoutTrailingSlashes(home) + underHome;
}

// The trailing '/' lets callers append a name directly; an empty base stays empty, so a missing
// home is not turned into a relative "/korvex/" tail.
std::string SystemFolderUnder(const std::string& base) { return base.empty() ? base : base + "/korvex/"; }

bool IsFolder(const std::string& path) {
    struct stat status {};
    // stat follows symbolic links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::string WithoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string JoinedPath(const std::string& folder, std::string_view name) {
    // A folder that already ends in '/' gets no second one, so "/" and "a" give "/a" and "/x/" and
    // "a" give "/x/a".
    return folder + (folder.ends_with('/') ? "" : "/") + std::string(name);
}

std::string AbsolutePath(const std::string& path) {
    // An absolute path is returned as it is, not normalised.
    if (!path.empty() && path[0] == '/') return path;
    std::vector<char> here(4096);
    // When getcwd fails the result is empty and errno is left as getcwd set it.
    if (::getcwd(here.data(), here.size()) == nullptr) return {};
    return JoinedPath(here.data(), path);
}

std::string NormalPath(std::string_view path) {
    const bool absolute = path.starts_with('/');
    // Whether the path names a folder is decided on the raw text, because the loop below consumes
    // `path`.
    const bool folder = path.ends_with('/') || path == "." || path == ".." || path.ends_with("/.") ||
                        path.ends_with("/..");
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        // With no '/' left, the last part takes the rest of the text.
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
        // Empty parts come from repeated, leading or trailing slashes and are dropped along with
        // ".".
        if (part.empty() || part == ".") continue;
        if (part != "..") {
            parts.push_back(part);
        } else if (!parts.empty() && parts.back() != "..") {
            parts.pop_back();
        } else if (!absolute) {
            parts.push_back(part);
        }
    }
    std::string normal = absolute ? "/" : "";
    for (const std::string_view part : parts) {
        normal.append(part);
        normal.push_back('/');
    }
    // A relative path that reduces to nothing becomes ".".
    if (normal.empty()) return ".";
    // The loop leaves a '/' after every part; it is removed unless the text named a folder, and
    // the size check keeps a lone "/".
    if (!folder && normal.size() > 1) normal.pop_back();
    return normal;
}

std::string ParentPath(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    // A bare name with no '/' lies in the working folder.
    if (slash == std::string::npos) return ".";
    // A name at the top, such as "/a", has the root "/" as its parent; otherwise everything before
    // the last '/' is the parent.
    return slash == 0 ? "/" : path.substr(0, slash);
}

EnvironmentLookup ProcessEnvironment() {
    return [](const char* name) -> const char* { return std::getenv(name); };
}

std::string HomeFolder(const EnvironmentLookup& lookup, unsigned uid) {
    // $HOME is returned untrimmed here; only BaseFolder strips its trailing slashes.
    if (std::string home = AbsoluteVariable(lookup, "HOME"); !home.empty()) return home;
    passwd entry{};
    passwd* found = nullptr;
    // A nonzero result from getpwuid_r or no entry for the uid leaves `found` unusable, and the
    // function falls through to an empty result.
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return {};
}

std::string ConfigHome(const EnvironmentLookup& lookup, unsigned uid) {
    return BaseFolder(lookup, uid, "XDG_CONFIG_HOME", "/.config");
}

std::string StateHome(const EnvironmentLookup& lookup, unsigned uid) {
    return BaseFolder(lookup, uid, "XDG_STATE_HOME", "/.local/state");
}

// Both forms without arguments use the effective uid, not the real one.
std::string ConfigHome() { return ConfigHome(ProcessEnvironment(), ::geteuid()); }

std::string StateHome() { return StateHome(ProcessEnvironment(), ::geteuid()); }

std::string UserConfigFolder() { return SystemFolderUnder(ConfigHome()); }

std::string UserStateFolder() { return SystemFolderUnder(StateHome()); }

std::string UserStateFolder(const std::string& name) {
    const std::string state = UserStateFolder();
    // For example the name "log" gives "<state home>/korvex/log/"; an empty state folder stays
    // empty.
    return state.empty() ? state : state + name + "/";
}

bool MakePrivateFolders(const std::string& folder, std::string* error) {
    // Trimming makes "/a/b/" and "/a/b" walk the same parts.
    const std::string target = WithoutTrailingSlashes(folder);
    if (target.empty()) {
        if (error) *error = "no folder named";
        return false;
    }
    // Every folder from the top down; existing ones are left as they are.
    for (std::size_t end = target.find('/', 1); ; end = target.find('/', end + 1)) {
        const std::string part = target.substr(0, end);
        // A folder that already exists is skipped, so its mode is not changed. EEXIST is tolerated
        // because the name may appear between the check and mkdir, or may be a file; the final
        // check below catches a file.
        if (!IsFolder(part) && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            if (error) *error = "cannot create " + part + ": " + std::strerror(errno);
            return false;
        }
        if (end == std::string::npos) break;
    }
    // This catches a non-folder at the last part, whose EEXIST from mkdir was let through above.
    if (!IsFolder(target)) {
        if (error) *error = target + " is not a folder";
        return false;
    }
    return true;
}

}  // namespace platform
