// scenario_check <scenario file>: whether the simulated frames can play the
// scenario. Silent with status 0 when they can; otherwise what the programs
// would say of it ("line 3: ..."), on standard error, and status 1. The main
// command checks a scenario with it before it builds the programs.
#include <iostream>
#include <string>

#include "commonlib/scenario/Scenario.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: scenario_check <scenario file>\n";
        return 2;
    }
    KX_MT_Service::Scenario scenario;
    std::string error;
    if (KX_MT_Service::LoadScenarioFile(argv[1], scenario, error)) return 0;
    std::cerr << error << '\n';
    return 1;
}
