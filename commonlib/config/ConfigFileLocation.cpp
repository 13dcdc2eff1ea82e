#include "commonlib/config/ConfigFileLocation.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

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
    Text file;
    bool read = false;
    struct stat status {};
    platform::FolderProblem problem;
    const std::optional<platform::ConfinedFolder> folder =
        inSettingsFolder_ ? SettingsFolder(platform::ConfinedFolder::Make::No, problem) : std::nullopt;
    if (folder && folder->StatOf(kFileName, status) && S_ISREG(status.st_mode)) {
        file.path = user_;
        const platform::UniqueFd fd = folder->OpenForReading(kFileName);
        if (fd.Valid()) {
            read = platform::ReadRegularFile(fd.Get(), kMaxConfigFileBytes, file.text, &file.error);
        } else {
            file.error = std::string("cannot open: ") + std::strerror(errno);
        }
    } else {
        file.path = !inSettingsFolder_ && ::stat(user_.c_str(), &status) == 0 ? user_ : shipped_;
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

}  // namespace KX_MT_Service
