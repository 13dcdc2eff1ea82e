#include "panel/report/SendLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "panel/report/ReportFiles.h"
#include "platform/files/ConfinedFolder.h"

namespace KX_MT_Service {

void RunSendLog(const SendLogSteps& steps) {
    const std::tm now = steps.now();
    std::vector<std::string> collected;
    if (steps.logFolder) {
        for (const std::string& extension : kReportFileExtensions) {
            CollectReportFiles(steps.logFolder->Path(), extension, collected, now);
        }
    }
    const std::vector<std::string> sent = steps.runDialog(collected);
    // Only what was collected here and went out: files the user added are the
    // user's own, and a file that failed to attach still holds the only copy.
    for (const std::string& path : collected) {
        if (std::find(sent.begin(), sent.end(), path) == sent.end()) continue;
        if (!steps.logFolder->Remove(path.substr(path.find_last_of('/') + 1))) {
            steps.logError("cannot delete the sent report file " + path + ": " + std::strerror(errno) + "\n");
        }
    }
    steps.resumeLogging();
}

}  // namespace KX_MT_Service
