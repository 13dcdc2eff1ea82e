/*
 * Gathers the facts for the log's machine description. ReadSystemFacts fills a SystemFacts from
 * uname, the os-release file, sysconf and sysinfo, and leaves each field at its default when its
 * source fails. OsDescription then builds one line from the os-release text, the kernel release
 * and the machine name, and ArchitectureCode turns a uname machine name into the log's number.
 */
#include "commonlib/log/SystemDescription.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace KX_MT_Service {
namespace {

// Returns the text of the first of the two files that opens, or an empty string when neither does.
std::string ReadOsRelease() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            return text.str();
        }
    }
    return {};
}

std::string PrettyName(const std::string& osRelease) {
    std::istringstream lines(osRelease);
    std::string line;
    const std::string key = "PRETTY_NAME=";
    while (std::getline(lines, line)) {
        // Matches only at the start of a line, so NOT_PRETTY_NAME= is passed over; the first
        // matching line wins.
        if (line.compare(0, key.size(), key) != 0) {
            continue;
        }
        std::string value = line.substr(key.size());
        // Strips one pair of matching quotes: 'Single quoted' gives Single quoted. A value that
        // opens with one kind of quote and closes with the other is kept as written.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return {};
}

}  // namespace

SystemFacts ReadSystemFacts() {
    SystemFacts facts;
    utsname names{};
    if (::uname(&names) == 0) {
        facts.machine = names.machine;
        facts.kernelRelease = names.release;
    }
    facts.osRelease = ReadOsRelease();
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure; that and zero are both stored as 0.
    facts.processors = processors > 0 ? static_cast<int>(processors) : 0;

    struct sysinfo memory {};
    if (::sysinfo(&memory) == 0) {
        // mem_unit is the size in bytes of the units sysinfo counts in, so totalram 2000 with
        // mem_unit 4096 gives 8192000 bytes; a zero unit is read as 1.
        const unsigned long long unit = memory.mem_unit != 0 ? memory.mem_unit : 1;
        facts.memoryKnown = true;
        // "Virtual" here is what can be committed: memory and swap together.
        facts.totalPhysical = memory.totalram * unit;
        facts.totalVirtual = (static_cast<unsigned long long>(memory.totalram) + memory.totalswap) * unit;
        facts.availPhysical = memory.freeram * unit;
        facts.availVirtual = (static_cast<unsigned long long>(memory.freeram) + memory.freeswap) * unit;
    } else {
        // memoryKnown stays false and all four sizes stay 0.
        facts.memoryError = errno;
    }
    return facts;
}

int ArchitectureCode(const std::string& machine) {
    if (machine == "x86_64") {
        return 9;
    }
    if (machine == "aarch64" || machine == "arm64") {
        return 12;
    }
    return 0;
}

std::string OsDescription(const SystemFacts& facts) {
    std::string name = PrettyName(facts.osRelease);
    std::string text = name.empty() ? "Linux" : name;
    if (!facts.kernelRelease.empty()) {
        text += " (kernel " + facts.kernelRelease + ")";
    }
    // Any machine name containing 64 counts as 64-bit, so x86_64 and aarch64 do; armv7l, and the
    // empty name left by a failed uname, give 32-bit.
    text += facts.machine.find("64") != std::string::npos ? ", 64-bit" : ", 32-bit";
    return text;
}

}  // namespace KX_MT_Service
