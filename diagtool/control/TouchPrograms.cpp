/*
 * Ends and restarts the touch programs of a program folder through the process and registry
 * interfaces. TerminateTouchPrograms first handles each panel of the folder: it starts that
 * panel's image with "/q", kills the panel if it does not end within the quit time, and records
 * its path in the caller's string and in the registry. It then kills each console of the folder.
 * RestartPanel starts a remembered path with "/s", but only when it is the same file as the
 * folder's panel. Progress and failures go to the report log.
 */
#include "diagtool/control/TouchPrograms.h"

#include <unistd.h>

#include "diagtool/report/ReportLog.h"
#include "platform/process/ProcessControl.h"
#include "platform/registry/RegistryStore.h"

namespace scopewell {

namespace {

std::string FolderOf(const std::string& path) {
    // Text before the last '/', or empty when there is none: "/opt/t/panel" gives "/opt/t". It is
    // used as the working directory of started programs.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::vector<int> FindProcessesByPath(platform::ProcessControl& processes, const std::string& path) {
    return platform::ProcessesRunning(processes, path);
}

bool TerminateTouchPrograms(platform::ProcessControl& processes, platform::RegistryStore& registry,
                            const std::string& programFolder, std::string& panelPath, const TerminateTimes& times) {
    // The tool's own pid is skipped in both loops, so it never ends itself.
    const int self = static_cast<int>(::getpid());
    const std::string panel = programFolder + "panel";
    for (const int pid : FindProcessesByPath(processes, panel)) {
        if (pid == self) continue;
        // A process that ended between the search and here has no image and is skipped.
        const auto image = processes.ImagePath(pid);
        if (!image) continue;
        ReportLine("Terminate:%s here\n", image->c_str());
        std::string error;
        const bool asked = processes.StartDetached(*image, {"/q"}, FolderOf(*image), error).has_value();
        if (!asked) ReportLine("shell execute:[%s] fail:%s\n", image->c_str(), error.c_str());
        // Anything but a definite true from the wait, including a timeout, leads to the kill; a
        // failed "/q" start skips the wait.
        if (!asked || processes.WaitForExit(pid, times.panelQuitMs) != true) {
            ReportLine("Terminate process:%s\n", image->c_str());
            processes.Kill(pid);
            processes.WaitForExit(pid, times.killedMs);
        }
        ReportLine("done\n");
        // Holds the image of the last panel handled; the registry is written only when one was
        // found, so with none running it stays untouched.
        panelPath = *image;
    }
    if (!panelPath.empty()) registry.SetString(platform::RegistryHive::CurrentUser, kRestoreKey, kRestoreValue, panelPath);

    bool allEnded = true;
    for (const int pid : FindProcessesByPath(processes, programFolder + "console")) {
        if (pid == self) continue;
        // A failed kill or wait marks the result false, and the loop still goes on to the
        // remaining consoles.
        const bool ended = processes.Kill(pid) && processes.WaitForExit(pid, times.killedMs) == true;
        if (!ended) {
            ReportHint("Terminate KXMT Application with pid:[%d] fail.\nTerminate it manually please and retry.\n", pid);
            allEnded = false;
        }
    }
    return allEnded;
}

bool RestartPanel(platform::ProcessControl& processes, const std::string& path, const std::string& programFolder) {
    if (path.empty()) return true;
    // SameProgramFile compares the files however the paths are spelt; any other file is logged and
    // refused without a start.
    if (!platform::SameProgramFile(path, programFolder + "panel")) {
        ReportLine("shell execute:[%s] fail:%d->%s\n", path.c_str(), 0, "not the panel of this folder");
        return false;
    }
    std::string error;
    if (!processes.StartDetached(path, {"/s"}, FolderOf(path), error)) {
        ReportHint("Gestara:[%s] restore fail.\nYou can start it manually.\n", path.c_str());
        ReportLine("shell execute:[%s] fail:%d->%s\n", path.c_str(), 0, error.c_str());
        return false;
    }
    return true;
}

}  // namespace scopewell
