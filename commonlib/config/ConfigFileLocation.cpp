/*
 * Decides which config.xml is read and where saves go: the shipped default beside the program, or
 * a user's copy named by a variable or kept in the user's settings folder. Read prefers the user's
 * copy. It reads the copy first, through a checked folder descriptor when the copy lies in the
 * settings folder, then vets it with DocumentProblemOf. Any problem falls back to the shipped file
 * and records why in userCopyPassedOver, which is said once. Save writes only the user's copy,
 * following a link only where FollowOwnLink accepts it, and PassedOverNotice turns the recorded
 * problem into text for the user.
 */
#include "commonlib/config/ConfigFileLocation.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include <tinyxml2.h>

#include "commonlib/config/ConfigValues.h"
#include "commonlib/log/OnceNotice.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/LinkedFile.h"
#include "platform/files/PathVariables.h"
#include "platform/files/PrivateFolders.h"
#include "platform/files/ProgramFolder.h"
#include "platform/files/RegularFile.h"
#include "platform/files/UserFolders.h"

namespace KX_MT_Service {
namespace {

// Serves both as the file's name under the program and settings folders and as the name looked up
// inside the confined settings folder.
constexpr const char* kFileName = "config.xml";

// The user's settings folder; a refusal is said once.
std::optional<platform::ConfinedFolder> SettingsFolder(platform::ConfinedFolder::Make make,
                                                       platform::FolderProblem& problem) {
    // Only a refusal is said here, once; other problem kinds are left to the caller.
    std::optional<platform::ConfinedFolder> folder = platform::OpenUserConfigFolder(make, problem);
    if (problem.kind == platform::FolderProblem::Kind::Refused) SayOnce(problem.line);
    return folder;
}

constexpr const char* kRootName = "multitouch";

// Why `text` is no configuration document: "is empty", "does not parse
// (<error> at line <n>)", "does not parse (no root element)" or "has the root
// element <x>, not <multitouch>"; empty when it is one.
std::string DocumentProblemOf(const std::string& text) {
    // White space alone counts as empty; this is checked before parsing so it is not reported as a
    // parse error.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return "is empty";
    tinyxml2::XMLDocument document;
    // Passing the size parses exactly the bytes that were read.
    const tinyxml2::XMLError error = document.Parse(text.c_str(), text.size());
    if (error != tinyxml2::XML_SUCCESS) {
        return std::string("does not parse (") + tinyxml2::XMLDocument::ErrorIDToName(error) + " at line " +
               std::to_string(document.ErrorLineNum()) + ")";
    }
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    // A document holding only a declaration, such as <?xml version="1.0"?>, parses but has no
    // element.
    if (root == nullptr) return "does not parse (no root element)";
    if (std::strcmp(root->Name(), kRootName) != 0) {
        return std::string("has the root element <") + root->Name() + ">, not <" + kRootName + ">";
    }
    return {};
}

std::string KindOf(mode_t mode) {
    // Only the file type bits matter; links and regular files fall to the default, because the
    // callers deal with those before asking.
    switch (mode & S_IFMT) {
        case S_IFDIR:
            return "a folder";
        case S_IFIFO:
            return "a pipe";
        case S_IFSOCK:
            return "a socket";
        case S_IFCHR:
        case S_IFBLK:
            return "a device";
        default:
            return "of another kind";
    }
}

// What stands at the copy's name that is no file, for a line: "is a folder,
// not a regular file", "is a pipe, ...".
std::string NotAFile(mode_t mode) { return "is " + KindOf(mode) + ", not a regular file"; }

}  // namespace

// Members are initialised in declaration order, shipped_ before user_, so `path` is copied before
// it is moved; with both paths equal, Read never looks for a separate copy.
ConfigFileLocation::ConfigFileLocation(std::string path) : shipped_(path), user_(std::move(path)) {}

ConfigFileLocation::ConfigFileLocation(std::string shipped, std::string user)
    : shipped_(std::move(shipped)), user_(std::move(user)) {}

ConfigFileLocation ConfigFileLocation::ForThisUser() { return ForThisUser(platform::ProgramFolder()); }

ConfigFileLocation ConfigFileLocation::ForThisUser(const std::string& programFolder) {
    const std::string shipped = programFolder + kFileName;
    // An empty variable counts as unset and falls through to the settings folder.
    if (const char* user = std::getenv(platform::kUserConfigVariable); user != nullptr && *user != '\0') {
        return ConfigFileLocation(shipped, user);
    }
    const std::string folder = platform::UserConfigFolder();
    // Without a settings folder both paths name the shipped file, so saves go there too.
    if (folder.empty()) return ConfigFileLocation(shipped);
    ConfigFileLocation location(shipped, folder + kFileName);
    // Only this copy is reached through the confined folder; a path taken from the variable is
    // opened by its name.
    location.inSettingsFolder_ = true;
    return location;
}

ConfigFileLocation::Text ConfigFileLocation::Read() const {
    // With a single file there is no fallback, and a failure is only logged by ReadNamed.
    if (user_ == shipped_) return ReadNamed(shipped_);
    UserCopy copy = ReadUserCopy();
    // When no copy exists yet, the shipped file is read without any notice.
    if (!copy.there) return ReadNamed(shipped_);
    // The document is vetted only when the read succeeded, so the first problem found is the one
    // reported.
    if (copy.problem.empty()) copy.problem = DocumentProblemOf(copy.file.text);
    if (copy.problem.empty()) return copy.file;
    Text shipped = ReadNamed(shipped_);
    shipped.userCopyPassedOver = user_ + " " + copy.problem;
    SayAndLogOnce(PassedOverNotice(shipped, NoticeLayout::Line));
    return shipped;
}

ConfigFileLocation::Text ConfigFileLocation::ReadNamed(const std::string& path) {
    Text file;
    file.path = path;
    bool read = platform::ReadRegularFile(path, kMaxConfigFileBytes, file.text, &file.error);
    // A text that names another file is refused, so that no reader follows it elsewhere.
    if (read && IsConfigSourcePath(file.text)) {
        read = false;
        file.error = "not an XML document";
    }
    if (!read) {
        // The text is cleared on failure so that no caller parses a partial read.
        file.text.clear();
        LogRefusedConfigFile(path, file.error);
    }
    return file;
}

ConfigFileLocation::UserCopy ConfigFileLocation::ReadUserCopy() const {
    UserCopy copy;
    copy.file.path = user_;
    // Records a read failure as the problem and returns a copy of `copy`, with `there` as already
    // set.
    const auto refused = [&copy](const std::string& why) {
        copy.problem = "cannot be read (" + why + ")";
        return copy;
    };
    std::string error;
    bool read = false;
    if (!inSettingsFolder_) {
        struct stat status {};
        // stat follows a link, so a link named through the variable is read through; any stat
        // failure counts as no copy.
        copy.there = ::stat(user_.c_str(), &status) == 0;
        if (!copy.there) return copy;
        read = platform::ReadRegularFile(user_, kMaxConfigFileBytes, copy.file.text, &error);
    } else {
        platform::FolderProblem problem;
        const std::optional<platform::ConfinedFolder> folder =
            SettingsFolder(platform::ConfinedFolder::Make::No, problem);
        // A folder that is missing or refused counts as no copy; a refusal has already been said.
        if (!folder) return copy;
        struct stat status {};
        if (!folder->StatOf(kFileName, status)) {
            // errno is read straight after StatOf; only a missing file means no copy, and any
            // other failure is a copy that cannot be read.
            if (errno == ENOENT) return copy;
            copy.there = true;
            return refused(std::strerror(errno));
        }
        copy.there = true;
        if (S_ISLNK(status.st_mode)) {
            // A link the user made is followed where that is safe, and said where it is not.
            std::string why;
            const std::optional<platform::LinkedFile> linked = platform::FollowOwnLink(*folder, kFileName, why);
            if (!linked) {
                copy.problem = "is a link that is not followed (" + why + ")";
                return copy;
            }
            // The target is read through the descriptor that FollowOwnLink opened.
            read = platform::ReadRegularFile(linked->file.Get(), kMaxConfigFileBytes, copy.file.text, &error);
        } else if (!S_ISREG(status.st_mode)) {
            copy.problem = NotAFile(status.st_mode);
            return copy;
        } else if (const platform::UniqueFd fd = folder->OpenForReading(kFileName); fd.Valid()) {
            read = platform::ReadRegularFile(fd.Get(), kMaxConfigFileBytes, copy.file.text, &error);
        } else {
            error = std::string("cannot open: ") + std::strerror(errno);
        }
    }
    if (read && IsConfigSourcePath(copy.file.text)) {
        read = false;
        error = "not an XML document";
    }
    // Any read failure, including a path-like text, is logged and then becomes the passed-over
    // problem.
    if (!read) {
        copy.file.text.clear();
        LogRefusedConfigFile(user_, error);
        return refused(error);
    }
    return copy;
}

bool ConfigFileLocation::Save(const std::string& text, std::string* error) const {
    // `error` may be null, and the reason is then dropped.
    const auto fail = [error](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    if (!inSettingsFolder_) {
        const std::string folder = std::filesystem::path(user_).parent_path().string();
        // An empty parent means a bare file name in the current folder, where no folders are made.
        return (folder.empty() || platform::MakePrivateFolders(folder, error)) &&
               platform::WriteFileAtomically(user_, text, error);
    }
    platform::FolderProblem problem;
    // Make::Yes creates missing settings folders, so a first save can succeed.
    const std::optional<platform::ConfinedFolder> folder = SettingsFolder(platform::ConfinedFolder::Make::Yes, problem);
    if (!folder) return fail(problem.line);
    struct stat status {};
    // A missing file leaves `status` zeroed, which the checks below read as nothing being there,
    // so a new copy is written.
    if (!folder->StatOf(kFileName, status) && errno != ENOENT) {
        return fail("cannot replace " + user_ + ": " + std::strerror(errno));
    }
    if (S_ISLNK(status.st_mode)) {
        // The file the link leads to is replaced, beside it; the link stays.
        std::string why;
        const std::optional<platform::LinkedFile> linked = platform::FollowOwnLink(*folder, kFileName, why);
        if (!linked) return fail(user_ + " is a link that is not followed (" + why + "): nothing is saved over it");
        // The text is written under the target's name in the target's folder, so the link itself
        // stays.
        if (!linked->folder.WriteFile(linked->name, text)) {
            return fail("cannot replace " + linked->Path() + ": " + std::strerror(errno));
        }
        return true;
    }
    // st_mode 0 means nothing stood at the name; anything other than a regular file is never
    // written over.
    if (status.st_mode != 0 && !S_ISREG(status.st_mode)) {
        return fail(user_ + " " + NotAFile(status.st_mode) + ": nothing is saved over it");
    }
    if (!folder->WriteFile(kFileName, text)) return fail("cannot replace " + user_ + ": " + std::strerror(errno));
    return true;
}

std::string PassedOverNotice(const ConfigFileLocation::Text& file, NoticeLayout layout) {
    const std::string done = "the shipped " + file.path + " is used in its place, and nothing is saved over it";
    const std::string toDo = "mend it, or move it away to start again from the shipped settings";
    // The line form joins problem, outcome and advice with ": " and "; ", for example "<copy> is
    // empty: the shipped ... is used in its place, ...; mend it, ...".
    if (layout == NoticeLayout::Line) return file.userCopyPassedOver + ": " + done + "; " + toDo;
    const auto sentence = [](std::string text) {
        // Both texts passed in are non-empty, so text[0] exists; raising the first letter turns
        // "the shipped" into "The shipped".
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        return text + ".";
    };
    // The box form keeps userCopyPassedOver as it is, beginning with the copy's path, and adds a
    // full stop.
    return file.userCopyPassedOver + ".\n\n" + sentence(done) + "\n\n" + sentence(toDo);
}

}  // namespace KX_MT_Service
