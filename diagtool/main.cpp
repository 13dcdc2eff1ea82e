#include <iostream>
#include <string>
#include <vector>

#include "commonlib/help/ProgramHelp.h"
#include "diagtool/app/ScopewellApp.h"
#include "diagtool/ui/wx/WxScopewellUi.h"

namespace {

// The page's synopsis (dist/man/korvex-scopewell.1.in).
constexpr korvex::ProgramHelp kHelp{"korvex-scopewell", "korvex-scopewell [/q]\nkorvex-scopewell --help | --version"};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (korvex::AnswerHelpOrVersion(args, kHelp, std::cout)) return 0;
    scopewell::CScopewellApp app;
    return app.InitInstance(args, scopewell::RunWindowedTool);
}
