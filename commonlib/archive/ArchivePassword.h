#pragma once

#include <string>

namespace platform {
class RegistryStore;
}

namespace KX_MT_Service {

// The password of raw-data capture archives. The traditional ZIP encryption is
// weak; the password only keeps the captures from casual reading, and the
// archives' readers expect this value unless the setting changes it.
inline constexpr const char* kDefaultArchivePassword = "47wqtFm3";

// The string value "archive_password" under LocalMachine "software\korvex";
// the default when it is missing or empty.
std::string ArchivePassword(const platform::RegistryStore& registry);

}  // namespace KX_MT_Service
