#include "panel/startup/AutostartEntry.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "commonlib/text/StringHelpers.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/UserFolders.h"

namespace KX_MT_Service {
namespace {

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

AutostartEntry::AutostartEntry(std::string file, std::string panelPath)
    : file_(std::move(file)), panelPath_(std::move(panelPath)) {}

std::string AutostartEntry::DefaultFile() {
    const std::string base = platform::ConfigHome();
    return base.empty() ? base : base + "/autostart/Gestara.desktop";
}

std::string AutostartEntry::ExecLine(const std::string& panelPath) {
    // Inside the quotes '"', '`', '$' and '\' take a backslash, and a '%'
    // is doubled so that the launcher takes it for itself and not for a
    // field code; then the value as a whole doubles every backslash and
    // writes line ends as escapes.
    std::string quoted = "\"";
    for (const char c : panelPath) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += "\" /s";
    std::string value;
    for (const char c : quoted) {
        if (c == '\\') value += "\\\\";
        else if (c == '\n') value += "\\n";
        else if (c == '\r') value += "\\r";
        else if (c == '\t') value += "\\t";
        else value += c;
    }
    return value;
}

bool AutostartEntry::IsEnabled() const {
    std::ifstream in(file_);
    if (!in) return false;
    bool inEntry = false;
    bool execMatches = false;
    bool hidden = false;
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (!line.empty() && line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, equals));
        const std::string value = Trim(line.substr(equals + 1));
        if (key == "Exec") execMatches = ToLowerString(value) == ToLowerString(ExecLine(panelPath_));
        if (key == "Hidden") hidden = value == "true";
    }
    return execMatches && !hidden;
}

bool AutostartEntry::Set(bool enable) const {
    if (file_.empty()) return false;
    std::error_code error;
    if (!enable) {
        std::filesystem::remove(file_, error);
        return !error;
    }
    // The settings base above the desktop's autostart folder is the user's
    // own when it is made here (0700); that folder and the entry keep the
    // modes the desktop gives them.
    const std::filesystem::path folder = std::filesystem::path(file_).parent_path();
    platform::MakePrivateFolders(folder.parent_path().string());
    std::filesystem::create_directory(folder, error);
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=Korvex Gestara\n"
         << "Exec=" << ExecLine(panelPath_) << "\n";
    return platform::WriteFileAtomically(file_, text.str());
}

}  // namespace KX_MT_Service
