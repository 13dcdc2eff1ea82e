// drvinst: installs driver packages from INF files beside it, or removes them.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "commonlib/help/ProgramHelp.h"
#include "drvinst/Drvinst.h"
#include "platform/driverstore/FolderDriverStore.h"
#include "platform/files/ProgramFolder.h"

namespace {

// The page's synopsis (dist/man/korvex-drvinst.1.in).
constexpr KX_MT_Service::ProgramHelp kHelp{"korvex-drvinst",
                                    "korvex-drvinst -i name.inf section ...\n"
                                    "korvex-drvinst -r name.inf ...\n"
                                    "korvex-drvinst --help | --version"};

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (const auto status = KX_MT_Service::AnswerHelpOrVersion(args, kHelp, std::cout, std::cerr)) return *status;
        platform::FolderDriverStore store(platform::FolderDriverStore::RootFromEnvironment());
        return drvinst::RunDrvinst(args, store, platform::ProgramFolder(), std::cin, std::cout);
    } catch (const std::exception& error) {
        std::cerr << "drvinst: " << error.what() << '\n';
    } catch (...) {
        std::cerr << "drvinst: unexpected failure\n";
    }
    // Installers take any other code as fatal.
    return 0;
}
