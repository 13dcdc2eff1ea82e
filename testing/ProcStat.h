#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace testing_support {

// What /proc/<pid>/stat says of a process after its command name.
struct ProcStat {
    char state = 0;  // 'R', 'S', 'Z', ...
    long parent = 0;
    long group = 0;
    long session = 0;
};

// Nothing when the process is gone or its line cannot be read. The command
// name may hold spaces and brackets, so the fields are read after the last ')'.
inline std::optional<ProcStat> ReadProcStat(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    ProcStat stat;
    if (!(rest >> stat.state >> stat.parent >> stat.group >> stat.session)) return std::nullopt;
    return stat;
}

}  // namespace testing_support
