#include "commonlib/config/ConfigFileLocation.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/files/ProgramFolder.h"
#include "platform/files/UserFolders.h"

namespace KX_MT_Service {

ConfigFileLocation::ConfigFileLocation(std::string path) : shipped_(path), user_(std::move(path)) {}

ConfigFileLocation::ConfigFileLocation(std::string shipped, std::string user)
    : shipped_(std::move(shipped)), user_(std::move(user)) {}

ConfigFileLocation ConfigFileLocation::ForThisUser() { return ForThisUser(platform::ProgramFolder()); }

ConfigFileLocation ConfigFileLocation::ForThisUser(const std::string& programFolder) {
    const std::string shipped = programFolder + "config.xml";
    if (const char* user = std::getenv("KORVEX_USER_CONFIG"); user != nullptr && *user != '\0') {
        return ConfigFileLocation(shipped, user);
    }
    const std::string folder = platform::UserConfigFolder();
    return folder.empty() ? ConfigFileLocation(shipped) : ConfigFileLocation(shipped, folder + "config.xml");
}

std::string ConfigFileLocation::ReadPath() const {
    struct stat status {};
    return ::stat(user_.c_str(), &status) == 0 ? user_ : shipped_;
}

bool ConfigFileLocation::PrepareSave(std::string* error) const {
    const std::string folder = std::filesystem::path(user_).parent_path().string();
    return folder.empty() || platform::MakePrivateFolders(folder, error);
}

}  // namespace KX_MT_Service
