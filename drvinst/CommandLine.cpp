/*
 * Parses the utility's arguments in one left-to-right pass, so whether an INF name takes the next
 * argument as its section depends only on whether an install letter was read earlier.
 */
#include "drvinst/CommandLine.h"

namespace drvinst {

CommandLine CommandLine::Parse(const std::vector<std::string>& args) {
    CommandLine line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is too short to be a group and falls through to the INF check; unknown
        // letters are ignored.
        if (arg.size() >= 2 && arg[0] == '-') {
            for (std::size_t k = 1; k < arg.size(); ++k) {
                switch (arg[k]) {
                    case 'i':
                    case 'I':
                        line.install = true;
                        break;
                    case 'r':
                    case 'R':
                        line.remove = true;
                        break;
                    case 's':
                    case 'S':
                        line.verbose = true;
                        break;
                    default:
                        break;
                }
            }
            continue;
        }
        // A case-sensitive substring match: "x.inf.bak" counts, "A.INF" does not, and anything
        // else is dropped.
        if (arg.find(".inf") == std::string::npos) continue;
        if (!line.install) {
            line.infs.push_back(arg);
            continue;
        }
        // An install-time INF in last place has no section; it is kept apart from infs and parsing
        // ends.
        if (i + 1 == args.size()) {
            line.missingSection = arg;
            break;
        }
        line.infs.push_back(arg);
        // The next argument becomes the section whatever it is, even an option group or another
        // INF name; ++i skips it.
        line.sections.push_back(args[++i]);
    }
    return line;
}

}  // namespace drvinst
