/*
 * Starts the diagnostic tool detached and opens addresses with the opener found on the search
 * path. Start joins the folder and the program name directly, so the folder must end in a slash.
 * On failure it shows an error box and passes the same text to the log.
 */
#include "panel/ui/ToolsPresenter.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "panel/ui/MainPresenter.h"

namespace KX_MT_Service {

ToolsPresenter::ToolsPresenter(platform::ProcessControl& processes, platform::Notifier& notifier,
                               std::string programFolder, std::string device,
                               std::function<void(const std::string&)> logError)
    : processes_(processes),
      notifier_(notifier),
      programFolder_(std::move(programFolder)),
      device_(std::move(device)),
      logError_(std::move(logError)) {}

std::optional<int> ToolsPresenter::Start() {
    const std::string program = programFolder_ + "Scopewell";
    std::vector<std::string> args;
    // With no device, the tool starts with no arguments.
    if (!device_.empty()) args = {"/diagnose", device_};
    std::string error;
    const std::optional<int> pid = processes_.StartDetached(program, args, "", error);
    if (pid) return pid;
    ShowFormattedMessageBox(notifier_, platform::NoticeKind::Error, "Error",
                            "ShellExecute: %s,ret:[%d], lastError:%s\n", program.c_str(), 0, error.c_str());
    logError_("ShellExecute: " + program + ",ret:[0], lastError:" + error + "\n");
    return std::nullopt;
}

namespace {

std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to three usual folders.
    std::stringstream folders(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // Empty and relative entries are skipped, so only absolute folders are searched, and the
        // first executable match wins.
        if (folder.empty() || folder[0] != '/') continue;
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

}  // namespace

void OpenAddress(platform::ProcessControl& processes, const std::string& address) {
    const std::string opener = FindOnPath("xdg-open");
    if (opener.empty()) return;
    std::string error;
    // The start error is discarded.
    processes.StartDetached(opener, {address}, "", error);
}

}  // namespace KX_MT_Service
