#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Reads a variable of an environment: null when it is unset.
using EnvironmentLookup = std::function<const char*(const char*)>;
// The environment of this process.
EnvironmentLookup ProcessEnvironment();

// The home folder of user `uid` in the environment `lookup`: $HOME when it is
// an absolute path, else the user's entry in the password database; empty when
// neither names one.
std::string HomeFolder(const EnvironmentLookup& lookup, unsigned uid);
// The base folder of the user's settings: $XDG_CONFIG_HOME when it is an
// absolute path (a relative one is ignored, as the base directory rules say),
// else <home>/.config; empty without a home.
std::string ConfigHome(const EnvironmentLookup& lookup, unsigned uid);
// The base folder of the user's state (traces, work files): $XDG_STATE_HOME,
// else <home>/.local/state; as ConfigHome.
std::string StateHome(const EnvironmentLookup& lookup, unsigned uid);

// The same for this process and its effective user.
std::string ConfigHome();
std::string StateHome();

// This system's folder of the user's settings, "<config home>/korvex/", and of
// its state, "<state home>/korvex/", with a trailing '/'; empty without a home.
std::string UserConfigFolder();
std::string UserStateFolder();
// One folder of the user's in this system's state folder, "<state
// folder><name>/" with a trailing '/' (the work folder, the service's "log"
// folder, the tool's "Report" folder); empty without a home.
std::string UserStateFolder(const std::string& name);

// `folder` without the slashes at its end ("/" stays "/").
std::string WithoutTrailingSlashes(std::string folder);
// `name` in `folder`, with one '/' between them ("/" and "a" give "/a").
std::string JoinedPath(const std::string& folder, std::string_view name);
// The folder `path` lies in: "/" for a name at the top, "." for a bare name.
std::string ParentPath(const std::string& path);
// `path` made absolute against the working folder; empty, with errno, when
// that folder cannot be told.
std::string AbsolutePath(const std::string& path);
// `path` in one form by its text alone, no file looked at: repeated '/' as
// one, "." parts gone, each ".." taking the part before it away (at the top
// it stays the top); one '/' at the end when `path` names a folder by its
// form (it ends in '/', "." or ".."). A relative path stays relative ("."
// when nothing is left, leading ".." kept).
std::string NormalPath(std::string_view path);

// Creates `folder` and each missing folder above it with mode 0700, so that what
// a user's programs keep there is theirs alone. True when `folder` is a folder
// afterwards; otherwise `error` says which folder could not be made and why.
bool MakePrivateFolders(const std::string& folder, std::string* error = nullptr);

}  // namespace platform
