#pragma once

#include <optional>
#include <string>
#include <vector>

namespace drvinst {

// The utility's arguments: option groups ("-" and letters: i install, r remove,
// s verbose, in any case) anywhere; INF names, the arguments that contain
// ".inf"; and after an INF name its section, once install has been read.
struct CommandLine {
    bool install = false;
    bool remove = false;
    bool verbose = false;
    std::vector<std::string> infs;
    std::vector<std::string> sections;
    // The INF name that ended the line where its section was due; it is not in `infs`.
    std::optional<std::string> missingSection;

    // `args` are the arguments after the program's name.
    static CommandLine Parse(const std::vector<std::string>& args);
};

}  // namespace drvinst
