#include "panel/report/SendLog.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "panel/report/ReportFiles.h"

namespace KX_MT_Service {

void RunSendLog(const SendLogSteps& steps) {
    const std::tm now = steps.now();
    std::vector<std::string> collected;
    for (const std::string& extension : kReportFileExtensions) {
        CollectReportFiles(steps.logFolder, extension, collected, now);
    }
    const std::vector<std::string> sent = steps.runDialog(collected);
    // Only what was collected here and went out: files the user added are the
    // user's own, and a file that failed to attach still holds the only copy.
    for (const std::string& path : collected) {
        if (std::find(sent.begin(), sent.end(), path) == sent.end()) continue;
        std::error_code error;
        if (!std::filesystem::remove(path, error) && error) {
            steps.logError("cannot delete the sent report file " + path + ": " + error.message() + "\n");
        }
    }
    steps.resumeLogging();
}

}  // namespace KX_MT_Service
