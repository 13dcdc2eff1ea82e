// settings_check <shipped config.xml> <settings file>: whether the programs
// read the settings file as the user's copy of config.xml, with the same
// reader. Silent with status 0 when they do; otherwise why they pass it over
// and read the shipped file in its place ("does not parse (XML_ERROR_PARSING
// at line 3)", "cannot be read (...)") on standard output, and status 1.
// scripts/run_programs.sh checks the run's settings with it before it sets
// anything in them.
#include <cstdio>
#include <iostream>
#include <string>

#include "commonlib/config/ConfigFileLocation.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: settings_check <shipped config.xml> <settings file>\n";
        return 2;
    }
    const std::string settings = argv[2];
    // The reader's own notice speaks for a program that goes on; this one only answers.
    if (std::freopen("/dev/null", "w", stderr) == nullptr) return 2;
    const KX_MT_Service::ConfigFileLocation::Text read =
        KX_MT_Service::ConfigFileLocation(argv[1], settings).Read();
    if (read.userCopyPassedOver.empty()) return 0;
    std::cout << read.userCopyPassedOver.substr(read.userCopyPassedOver.rfind(settings, 0) == 0 ? settings.size() + 1 : 0)
              << '\n';
    return 1;
}
