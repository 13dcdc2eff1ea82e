#pragma once

#include <cstdio>
#include <string>

#include "commonlib/device/SqmTrace.h"
#include "diagtool/report/ReportLog.h"
#include "platform/files/ProgramFolder.h"

namespace scopewell::testing_tool {

// What the tool's program sets up before its dialog: its program folder and
// its report log, "Scopewell.log" in the work folder. Put back when it goes.
class ToolSession {
public:
    explicit ToolSession(const std::string& programFolder) {
        platform::OverrideProgramFolder(programFolder);
        logPath_ = KX_MT_Service::SqmTraceFolder() + "Scopewell.log";
        opened_ = GetReportLog().Open(platform::FileStream(std::fopen(logPath_.c_str(), "w+")));
    }
    ~ToolSession() {
        DeleteReportLog();
        platform::OverrideProgramFolder("");
    }
    ToolSession(const ToolSession&) = delete;
    ToolSession& operator=(const ToolSession&) = delete;

    bool Opened() const { return opened_; }
    const std::string& LogPath() const { return logPath_; }

private:
    std::string logPath_;
    bool opened_ = false;
};

}  // namespace scopewell::testing_tool
