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
#include "platform/files/PrivateFolders.h"
#include "platform/files/ProgramFolder.h"
#include "platform/files/RegularFile.h"
#include "platform/files/UserFolders.h"

namespace KX_MT_Service {
namespace {

constexpr const char* kFileName = "config.xml";

// The user's settings folder; a refusal is said once.
std::optional<platform::ConfinedFolder> SettingsFolder(platform::ConfinedFolder::Make make,
                                                       platform::FolderProblem& problem) {
    std::optional<platform::ConfinedFolder> folder = platform::OpenUserConfigFolder(make, problem);
    if (problem.kind == platform::FolderProblem::Kind::Refused) SayOnce(problem.line);
    return folder;
}

// Why `text` is no XML document with a root element, as "does not parse
// (<error> at line <n>)"; empty when it is one.
std::string XmlProblemOf(const std::string& text) {
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLError error = document.Parse(text.c_str(), text.size());
    if (error == tinyxml2::XML_SUCCESS) {
        return document.FirstChildElement() != nullptr ? std::string() : "does not parse (no root element)";
    }
    return std::string("does not parse (") + tinyxml2::XMLDocument::ErrorIDToName(error) + " at line " +
           std::to_string(document.ErrorLineNum()) + ")";
}

}  // namespace

ConfigFileLocation::ConfigFileLocation(std::string path) : shipped_(path), user_(std::move(path)) {}

ConfigFileLocation::ConfigFileLocation(std::string shipped, std::string user)
    : shipped_(std::move(shipped)), user_(std::move(user)) {}

ConfigFileLocation ConfigFileLocation::ForThisUser() { return ForThisUser(platform::ProgramFolder()); }

ConfigFileLocation ConfigFileLocation::ForThisUser(const std::string& programFolder) {
    const std::string shipped = programFolder + kFileName;
    if (const char* user = std::getenv("KORVEX_USER_CONFIG"); user != nullptr && *user != '\0') {
        return ConfigFileLocation(shipped, user);
    }
    const std::string folder = platform::UserConfigFolder();
    if (folder.empty()) return ConfigFileLocation(shipped);
    ConfigFileLocation location(shipped, folder + kFileName);
    location.inSettingsFolder_ = true;
    return location;
}

ConfigFileLocation::Text ConfigFileLocation::Read() const {
    Text file = ReadChosen(true);
    if (file.path != user_ || user_ == shipped_) return file;
    const std::string problem =
        file.error.empty() ? XmlProblemOf(file.text) : "cannot be read (" + file.error + ")";
    if (problem.empty()) return file;
    Text shipped = ReadChosen(false);
    shipped.userCopyPassedOver = user_ + " " + problem;
    SayAndLogOnce(PassedOverNotice(shipped, NoticeLayout::Line));
    return shipped;
}

ConfigFileLocation::Text ConfigFileLocation::ReadChosen(bool userCopy) const {
    Text file;
    bool read = false;
    struct stat status {};
    platform::FolderProblem problem;
    const std::optional<platform::ConfinedFolder> folder =
        userCopy && inSettingsFolder_ ? SettingsFolder(platform::ConfinedFolder::Make::No, problem) : std::nullopt;
    if (folder && folder->StatOf(kFileName, status) && S_ISREG(status.st_mode)) {
        file.path = user_;
        const platform::UniqueFd fd = folder->OpenForReading(kFileName);
        if (fd.Valid()) {
            read = platform::ReadRegularFile(fd.Get(), kMaxConfigFileBytes, file.text, &file.error);
        } else {
            file.error = std::string("cannot open: ") + std::strerror(errno);
        }
    } else {
        file.path = userCopy && !inSettingsFolder_ && ::stat(user_.c_str(), &status) == 0 ? user_ : shipped_;
        read = platform::ReadRegularFile(file.path, kMaxConfigFileBytes, file.text, &file.error);
    }
    if (read && IsConfigSourcePath(file.text)) {
        read = false;
        file.error = "not an XML document";
    }
    if (!read) {
        file.text.clear();
        LogRefusedConfigFile(file.path, file.error);
    }
    return file;
}

bool ConfigFileLocation::Save(const std::string& text, std::string* error) const {
    if (!inSettingsFolder_) {
        const std::string folder = std::filesystem::path(user_).parent_path().string();
        return (folder.empty() || platform::MakePrivateFolders(folder, error)) &&
               platform::WriteFileAtomically(user_, text, error);
    }
    platform::FolderProblem problem;
    const std::optional<platform::ConfinedFolder> folder = SettingsFolder(platform::ConfinedFolder::Make::Yes, problem);
    if (!folder) {
        if (error) *error = problem.line;
        return false;
    }
    if (!folder->WriteFile(kFileName, text)) {
        if (error) *error = "cannot replace " + user_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string PassedOverNotice(const ConfigFileLocation::Text& file, NoticeLayout layout) {
    const std::string done = "the shipped " + file.path + " is used in its place, and nothing is saved over it";
    const std::string toDo = "mend it, or move it away to start again from the shipped settings";
    if (layout == NoticeLayout::Line) return file.userCopyPassedOver + ": " + done + "; " + toDo;
    const auto sentence = [](std::string text) {
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        return text + ".";
    };
    return file.userCopyPassedOver + ".\n\n" + sentence(done) + "\n\n" + sentence(toDo);
}

}  // namespace KX_MT_Service
