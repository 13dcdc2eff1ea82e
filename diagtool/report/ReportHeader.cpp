/*
 * Writes the header lines of a run's report through ReportLine, taking the driver version from the
 * local machine's registry. ReadDriverVersion tries the native uninstall key first, then the
 * 32-bit view's; the first non-empty value wins and is cut to 254 characters.
 */
#include "diagtool/report/ReportHeader.h"

#include "commonlib/log/SystemDescription.h"
#include "diagtool/report/ReportLog.h"
#include "platform/registry/RegistryStore.h"

namespace scopewell {
namespace {

constexpr const char* kUninstallKeys[] = {
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Touch Device Driver",
    "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Touch Device Driver",
};
// The value is read into 255 bytes, its terminator included.
constexpr std::size_t kDriverVersionMax = 254;

}  // namespace

std::string ReadDriverVersion(const platform::RegistryStore& registry) {
    for (const char* key : kUninstallKeys) {
        const auto value = registry.GetString(platform::RegistryHive::LocalMachine, key, "FileVersion");
        // An empty value counts as missing, so the search goes on to the next key.
        if (value && !value->empty()) return value->substr(0, kDriverVersionMax);
    }
    return "not found";
}

void WriteReportHeader(const platform::RegistryStore& registry, const std::string& programFolder, std::time_t now) {
    std::tm local{};
    // Converts with the process's time zone, which is why tests set one.
    localtime_r(&now, &local);
    // The 24-character form with its own line break, as asctime writes it.
    char when[32] = {};
    // asctime_r needs at least 26 bytes; 32 leaves room, and its text ends with '\n', so the
    // format's '\n' adds a blank line.
    asctime_r(&local, when);
    ReportLine("[ReportDateTime]\n%s\n", when);
    ReportLine("[InstallPath]\n%s\n", programFolder.c_str());
    ReportLine("[SystemInfo]\n");
    ReportLine("%s", KX_MT_Service::OsDescription(KX_MT_Service::ReadSystemFacts()).c_str());
    ReportLine("\n\n");
    // "build %d%d" with 0 and 9172 prints "build 09172".
    ReportLine("[Scopewell Version]\n%d.%d(build %d%d, at %s)\n\n", 2, 1, 0, 9172, __DATE__);
    ReportLine("[DriverVersion]\n%s\n\n", ReadDriverVersion(registry).c_str());
}

}  // namespace scopewell
