/*
 * Turns the panel's arguments into PanelSwitches and picks the service program's path. Only the
 * first argument can be a switch that sets quit, hidden or a request; a second argument adds a
 * path after a switch, or the hidden switch after a path.
 */
#include "panel/startup/PanelSwitches.h"

#include <cctype>

#include "commonlib/text/StringHelpers.h"

namespace KX_MT_Service {
namespace {

// Lower-cases the second character; every caller first makes sure the argument has at least two
// characters.
char Letter(const std::string& argument) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(argument[1])));
}

}  // namespace

bool IsSwitch(const std::string& argument) {
    // A path such as /opt/x/console has a second slash, so it is not a switch.
    return argument.size() >= 2 && (argument[0] == '/' || argument[0] == '\\') &&
           argument.find('/', 1) == std::string::npos;
}

PanelSwitches ParseSwitches(const std::vector<std::string>& args) {
    PanelSwitches switches;
    // An empty or one-character first argument is never a switch; a single character becomes the
    // path below.
    if (!args.empty() && args[0].size() >= 2) {
        const std::string& first = args[0];
        if (!IsSwitch(first)) {
            switches.servicePath = first;
            return switches;
        }
        const std::string word = first.substr(1);
        // Only the first letter counts for q and s, so /quiet quits and /silent hides; the other
        // words must match in full, ignoring case.
        if (Letter(first) == 'q') {
            switches.quit = true;
        } else if (Letter(first) == 's') {
            switches.hidden = true;
        } else if (ToLowerString(word) == "calibrate") {
            switches.request = kRequestCalibrate;
        } else if (ToLowerString(word) == "resetcalibration") {
            switches.request = kRequestResetCalibration;
        }
        if (args.size() >= 2 && !IsSwitch(args[1])) switches.servicePath = args[1];
        return switches;
    }
    if (!args.empty() && !args[0].empty()) switches.servicePath = args[0];
    // After a path, only the hidden switch is read, so {"x", "/q"} leaves quit false.
    if (args.size() >= 2 && IsSwitch(args[1]) && Letter(args[1]) == 's') switches.hidden = true;
    return switches;
}

std::optional<std::string> ChooseServicePath(const PanelSwitches& switches, const std::string& programFolder) {
    const std::string path = switches.servicePath.value_or(programFolder + "console");
    // An empty or relative path gives nothing.
    if (path.empty() || path[0] != '/') return std::nullopt;
    return path;
}

}  // namespace KX_MT_Service
