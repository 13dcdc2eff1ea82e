#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace KX_MT_Service {

// What a program says of itself when asked on its command line.
struct ProgramHelp {
    // The program's name on the PATH, which is also its manual page's.
    std::string_view page;
    // The forms of its command line, one a line, as the page's synopsis has them.
    std::string_view usage;
};

// Answers a command line (`args` after the program's name) that is --help,
// -h or --version and nothing else: writes the usage with the manual page's
// name, or the version, to `out` and returns the program's exit status: 0, or
// 1 when the answer could not be written whole (a full disk, a closed output),
// which is said on `errors`. Every other command line is left to the program:
// nothing returned, nothing written.
std::optional<int> AnswerHelpOrVersion(const std::vector<std::string>& args, const ProgramHelp& help,
                                       std::ostream& out, std::ostream& errors);

// Writes the usage as --help does: the forms of the command line and the
// manual page's name.
void WriteUsage(const ProgramHelp& help, std::ostream& out);

}  // namespace KX_MT_Service
