/*
 * Runs one command line of the utility. It parses the arguments, sets the printer's verbosity,
 * checks each INF name, and hands the accepted names to DriverSetup for removal or for install. In
 * verbose mode it finally prompts and reads one character before returning.
 */
#include "drvinst/Drvinst.h"

#include "drvinst/CommandLine.h"
#include "drvinst/DriverSetup.h"
#include "drvinst/InfName.h"
#include "drvinst/VerbosePrinter.h"

namespace drvinst {

int RunDrvinst(const std::vector<std::string>& args, platform::DriverStore& store, const std::string& programFolder,
               std::istream& in, std::ostream& out) {
    const CommandLine line = CommandLine::Parse(args);
    VerbosePrinter printer(out);
    printer.SetVerbose(line.verbose);
    if (line.missingSection) {
        printer.VerbosePrint("no section name for [%s]\n", line.missingSection->c_str());
    }

    DriverSetup setup(store, programFolder, printer);
    // Each INF name is checked on its own; a refused name is reported and skipped, and the others
    // still run.
    const auto accepted = [&](const std::string& inf) {
        std::optional<InfName> name = InfName::Parse(inf);
        if (!name) printer.VerbosePrint("invalid inf name:%s\n", inf.c_str());
        return name;
    };
    // Removal takes precedence over install when both flags are given.
    if (line.remove) {
        for (const std::string& inf : line.infs) {
            if (const std::optional<InfName> name = accepted(inf)) {
                // Backups are handled before the repository, so the repository search sees what
                // the backup step left.
                setup.RemoveInfBackups(*name);
                setup.RemoveInfFromStore(*name);
            }
        }
    } else if (line.install) {
        // INFs and sections are paired by index, so unequal counts install nothing.
        if (line.infs.size() == line.sections.size()) {
            for (std::size_t i = 0; i < line.infs.size(); ++i) {
                if (const std::optional<InfName> name = accepted(line.infs[i])) {
                    setup.InstallInf(*name, line.sections[i]);
                }
            }
        } else {
            printer.VerbosePrint(" the inf name and section name should be in pairs when installing\n");
        }
    }

    if (line.verbose) {
        printer.VerbosePrint("press any key to exit...");
        // Reads one character so the window stays open until a key is pressed; with empty input it
        // returns at end of input.
        in.get();
    }
    return 0;
}

}  // namespace drvinst
