#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/driverstore/DriverStore.h"

namespace drvinst {

// The whole utility on one command line (`args` after the program's name):
// removes or installs the INF packages it names, and in verbose mode waits
// for one character of `in` at the end. Always 0: installers take any other
// exit code as fatal, and failures are shown in verbose mode.
int RunDrvinst(const std::vector<std::string>& args, platform::DriverStore& store, const std::string& programFolder,
               std::istream& in, std::ostream& out);

}  // namespace drvinst
