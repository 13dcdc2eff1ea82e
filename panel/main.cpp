/*
 * Entry point of the panel program: copies the arguments after the program name into strings,
 * answers a help or version request from the synopsis below, and otherwise runs the panel with
 * them.
 */
#include <iostream>
#include <string>
#include <vector>

#include "commonlib/help/ProgramHelp.h"
#include "panel/startup/PanelApp.h"

namespace {

// The page's synopsis (dist/man/korvex-panel.1.in).
constexpr KX_MT_Service::ProgramHelp kHelp{"korvex-panel",
                                    "korvex-panel [/s] [service]\n"
                                    "korvex-panel /q | /calibrate | /resetcalibration\n"
                                    "korvex-panel --help | --version"};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const auto status = KX_MT_Service::AnswerHelpOrVersion(args, kHelp, std::cout, std::cerr)) return *status;
    return KX_MT_Service::RunPanel(args);
}
