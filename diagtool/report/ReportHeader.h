#pragma once

#include <ctime>
#include <string>

namespace platform {
class RegistryStore;
}

namespace scopewell {

// The driver version recorded by the driver's setup: "FileVersion" under
// LocalMachine's uninstall key of "Touch Device Driver", else under the
// 32-bit view's; "not found" when neither holds a text.
std::string ReadDriverVersion(const platform::RegistryStore& registry);

// Writes the head of a run's report: the local time of `now`, the program
// folder, the operating system, the tool's version and the driver version.
void WriteReportHeader(const platform::RegistryStore& registry, const std::string& programFolder, std::time_t now);

}  // namespace scopewell
