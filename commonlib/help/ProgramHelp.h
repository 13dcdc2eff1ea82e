#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

// What a program says of itself when asked on its command line.
struct ProgramHelp {
    // The program's name on the PATH, which is also its manual page's.
    std::string_view page;
    // The forms of its command line, one a line, as the page's synopsis has them.
    std::string_view usage;
};

// Answers a command line (`args` after the program's name) that is --help,
// -h or --version and nothing else: writes the usage with the manual page's
// name, or the version, to `out` and returns true. Every other command line is
// left to the program: false, nothing written.
bool AnswerHelpOrVersion(const std::vector<std::string>& args, const ProgramHelp& help, std::ostream& out);

}  // namespace korvex
