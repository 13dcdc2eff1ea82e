#include "panel/startup/AutostartEntry.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include "commonlib/log/OnceNotice.h"
#include "platform/files/PrivateFolders.h"
#include "platform/files/RegularFile.h"
#include "platform/files/UserFolders.h"

namespace KX_MT_Service {
namespace {

constexpr const char* kFolderName = "autostart";
constexpr const char* kEntryName = "Gestara.desktop";
// Far above any desktop entry; a stray big file is not read whole.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

AutostartEntry::AutostartEntry(std::string base, std::string panelPath)
    : base_(std::move(base)), panelPath_(std::move(panelPath)) {}

std::string AutostartEntry::DefaultBase() { return platform::ConfigHome(); }

std::string AutostartEntry::File() const {
    return base_.empty() ? base_ : base_ + "/" + kFolderName + "/" + kEntryName;
}

std::optional<platform::ConfinedFolder> AutostartEntry::OpenFolder(platform::ConfinedFolder::Make make,
                                                                   platform::FolderProblem& problem) const {
    if (base_.empty()) {
        problem = {platform::FolderProblem::Kind::Failed, ENOENT, "", "the user has no home folder"};
        return std::nullopt;
    }
    // The desktop reads the folder and the entry: checked as the user's own, left readable.
    std::optional<platform::ConfinedFolder> folder = platform::OpenPrivateFolder(
        base_, {{kFolderName, "autostart folder"}}, make, problem, platform::ConfinedFolder::Access::OwnReadable);
    if (problem.kind == platform::FolderProblem::Kind::Refused) SayOnce(problem.line);
    return folder;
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
    platform::FolderProblem problem;
    const std::optional<platform::ConfinedFolder> folder = OpenFolder(platform::ConfinedFolder::Make::No, problem);
    if (!folder) return false;
    const platform::UniqueFd fd = folder->OpenForReading(kEntryName);
    std::string content;
    if (!fd.Valid() || !platform::ReadRegularFile(fd.Get(), kMaxEntryBytes, content)) return false;
    std::istringstream in(content);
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
        if (key == "Exec") execMatches = value == ExecLine(panelPath_);
        if (key == "Hidden") hidden = value == "true";
    }
    return execMatches && !hidden;
}

bool AutostartEntry::Set(bool enable, std::string* failure) const {
    // The settings base above the desktop's autostart folder is the user's own
    // when it is made here (0700); that folder is made 0755 and the entry
    // 0644, as the desktop has them.
    platform::FolderProblem problem;
    const std::optional<platform::ConfinedFolder> folder =
        OpenFolder(enable ? platform::ConfinedFolder::Make::Yes : platform::ConfinedFolder::Make::No, problem);
    const auto failed = [&](const std::string& why) {
        if (failure != nullptr) {
            *failure = "the autostart entry " + File() + " cannot be " + (enable ? "written" : "removed") + ": " + why;
        }
        return false;
    };
    if (!folder) {
        if (!enable && problem.kind == platform::FolderProblem::Kind::Missing) return true;
        return failed(problem.line.empty() ? std::strerror(problem.error) : problem.line);
    }
    if (!enable) return folder->Remove(kEntryName) || failed(std::strerror(errno));
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=Korvex Gestara\n"
         << "Exec=" << ExecLine(panelPath_) << "\n";
    return folder->WriteFile(kEntryName, text.str()) || failed(std::strerror(errno));
}

}  // namespace KX_MT_Service
