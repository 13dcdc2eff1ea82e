// scenario_check <scenario file>: whether the simulated frames can play the
// scenario. Silent with status 0 when they can; otherwise what the programs
// would say of it ("line 3: ..."), on standard error, and status 1. The main
// command checks a scenario with it before it builds the programs.
#include <iostream>
#include <optional>
#include <string>

#include "commonlib/scenario/Scenario.h"
#include "tools/HelpAnswer.h"

namespace {

constexpr const char* kUsage =
    "usage: scenario_check <scenario file>\n"
    "Silent with status 0 when the simulated frames can play the scenario;\n"
    "otherwise what they would say of it, and status 1.\n";

}  // namespace

int main(int argc, char** argv) {
    // A scenario named so is given as ./--help.
    if (const std::optional<int> status = AnswerHelp(argc, argv, kUsage)) return *status;
    if (argc != 2) {
        std::cerr << kUsage;
        return 2;
    }
    KX_MT_Service::Scenario scenario;
    std::string error;
    if (KX_MT_Service::LoadScenarioFile(argv[1], scenario, error)) return 0;
    std::cerr << error << '\n';
    return 1;
}
