/*
 * Entry point: answers --help or --version from the synopsis and returns that status; any other
 * arguments go to the application, which runs the windowed tool.
 */
#include <iostream>
#include <string>
#include <vector>

#include "commonlib/help/ProgramHelp.h"
#include "diagtool/app/ScopewellApp.h"
#include "diagtool/ui/wx/WxScopewellUi.h"

namespace {

// The page's synopsis (dist/man/korvex-scopewell.1.in).
constexpr KX_MT_Service::ProgramHelp kHelp{"korvex-scopewell", "korvex-scopewell [/q]\nkorvex-scopewell --help | --version"};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // A status comes back only when the arguments asked for help or version.
    if (const auto status = KX_MT_Service::AnswerHelpOrVersion(args, kHelp, std::cout, std::cerr)) return *status;
    scopewell::CScopewellApp app;
    return app.InitInstance(args, scopewell::RunWindowedTool);
}
