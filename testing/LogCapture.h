#pragma once

#include <string>

#include "commonlib/log/ErrorLog.h"
#include "testing/TempDir.h"

namespace testing_support {

// Sends the process-wide log to a temporary folder while it lives; Text() stops
// the log, so every queued line is in the file, and returns what was written.
class LogCapture {
public:
    LogCapture() {
        KX_MT_Service::GetErrorLog().SetBaseFolder(dir_.str());
        KX_MT_Service::GetErrorLog().StartLog("capture.log");
    }
    ~LogCapture() {
        KX_MT_Service::GetErrorLog().StopLog();
        KX_MT_Service::GetErrorLog().SetBaseFolder("");
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() {
        KX_MT_Service::GetErrorLog().StopLog();
        return dir_.ReadFile("log/capture.log");
    }

    static int Count(const std::string& text, const std::string& what) {
        int count = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
            ++count;
        }
        return count;
    }

    // True when `message` was logged as an error ("[ERROR]:" before it on its line).
    static bool HasError(const std::string& text, const std::string& message) {
        for (auto at = text.find(message); at != std::string::npos; at = text.find(message, at + 1)) {
            const auto lineStart = text.rfind('\n', at);
            const auto errorAt = text.find("[ERROR]:", lineStart == std::string::npos ? 0 : lineStart);
            if (errorAt < at) {
                return true;
            }
        }
        return false;
    }

private:
    TempDir dir_;
};

}  // namespace testing_support
