/*
 * Answers a lone --help, -h or --version by writing usage lines or a version line to out. A failed
 * write is reported on errors, giving exit status 1.
 */
#include "commonlib/help/ProgramHelp.h"

#include <cerrno>
#include <cstring>

namespace KX_MT_Service {

void WriteUsage(const ProgramHelp& help, std::ostream& out) {
    std::string_view forms = help.usage;
    const char* lead = "usage: ";
    // Each newline-separated form gets its own line, led first by "usage: " and after that by
    // blanks of the same width.
    while (!forms.empty()) {
        const std::size_t end = forms.find('\n');
        out << lead << forms.substr(0, end) << '\n';
        forms = end == std::string_view::npos ? std::string_view() : forms.substr(end + 1);
        lead = "       ";
    }
    out << "manual page: " << help.page << "(1)\n";
}

std::optional<int> AnswerHelpOrVersion(const std::vector<std::string>& args, const ProgramHelp& help,
                                       std::ostream& out, std::ostream& errors) {
    if (args.size() != 1) return std::nullopt;
    // errno is cleared first, so any value read after the flush comes from this answer's write.
    errno = 0;
    if (args[0] == "--version") {
        out << help.page << " (Korvex Touch) " << KORVEX_VERSION << '\n';
    } else if (args[0] == "--help" || args[0] == "-h") {
        WriteUsage(help, out);
    } else {
        return std::nullopt;
    }
    out.flush();
    if (out) return 0;
    // A stream over a file descriptor leaves the reason of its failed write in errno.
    const int reason = errno;
    errors << help.page << ": write error" << (reason != 0 ? std::string(": ") + std::strerror(reason) : "") << '\n';
    return 1;
}

}  // namespace KX_MT_Service
