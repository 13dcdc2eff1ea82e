#pragma once

#include <iostream>
#include <optional>
#include <string_view>

// A command line of --help or -h alone: `usage` on standard output, and the
// status to end with (1 when it could not be written). Nothing for any other
// command line, which the tool reads as its own.
inline std::optional<int> AnswerHelp(int argc, char** argv, const char* usage) {
    if (argc != 2 || (std::string_view(argv[1]) != "--help" && std::string_view(argv[1]) != "-h")) {
        return std::nullopt;
    }
    std::cout << usage << std::flush;
    return std::cout ? 0 : 1;
}
