#pragma once

#include <string>

namespace KX_MT_Service {

// What the log's machine description reports. No machine identifier (host
// name, machine id, product key) is collected, because logs are mailed.
struct SystemFacts {
    std::string machine;        // uname machine, e.g. "x86_64"
    std::string kernelRelease;  // uname release
    std::string osRelease;      // text of the os-release file
    int processors = 0;
    bool memoryKnown = false;
    int memoryError = 0;
    unsigned long long totalPhysical = 0;
    unsigned long long totalVirtual = 0;
    unsigned long long availPhysical = 0;
    unsigned long long availVirtual = 0;
};

SystemFacts ReadSystemFacts();

// The processor architecture as the log has always numbered it:
// 9 for x86-64, 12 for 64-bit ARM, 0 for anything else.
int ArchitectureCode(const std::string& machine);

// "<PRETTY_NAME> (kernel <release>), 64-bit" (or ", 32-bit"); the name falls
// back to "Linux" when the os-release text has none.
std::string OsDescription(const SystemFacts& facts);

}  // namespace KX_MT_Service
