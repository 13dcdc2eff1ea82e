#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "commonlib/log/ErrorLog.h"
#include "testing/TempDir.h"

namespace KX_MT_Service::config_test {

// Routes the process-wide logger into a temporary folder for one test.
class LogCapture {
public:
    LogCapture() {
        GetErrorLog().SetBaseFolder(dir_.str());
        GetErrorLog().StartLog("capture.log");
    }
    ~LogCapture() {
        GetErrorLog().StopLog();
        GetErrorLog().SetBaseFolder("");
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged so far; stops the log.
    std::string Text() {
        GetErrorLog().StopLog();
        std::ifstream in(dir_.path() / "log" / "capture.log", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static int Count(const std::string& text, const std::string& what) {
        int count = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
            ++count;
        }
        return count;
    }

    // True when `message` was logged through LogError ("[ERROR]:" before it on its line).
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
    testing_support::TempDir dir_;
};

}  // namespace KX_MT_Service::config_test
