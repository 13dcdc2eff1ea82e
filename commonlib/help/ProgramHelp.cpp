#include "commonlib/help/ProgramHelp.h"

namespace korvex {

bool AnswerHelpOrVersion(const std::vector<std::string>& args, const ProgramHelp& help, std::ostream& out) {
    if (args.size() != 1) return false;
    if (args[0] == "--version") {
        out << help.page << " (Korvex Touch) " << KORVEX_VERSION << '\n';
    } else if (args[0] == "--help" || args[0] == "-h") {
        std::string_view forms = help.usage;
        const char* lead = "usage: ";
        while (!forms.empty()) {
            const std::size_t end = forms.find('\n');
            out << lead << forms.substr(0, end) << '\n';
            forms = end == std::string_view::npos ? std::string_view() : forms.substr(end + 1);
            lead = "       ";
        }
        out << "manual page: " << help.page << "(1)\n";
    } else {
        return false;
    }
    out.flush();
    return true;
}

}  // namespace korvex
