#pragma once

#include <string>

#include "commonlib/log/ErrorLog.h"
#include "testing/TempDir.h"

namespace KX_MT_Service::test_support {

// Sends the process-wide log to a temporary folder for one test and reads back
// what was written.
class ScopedLogCapture {
public:
    ScopedLogCapture() {
        GetErrorLog().SetBaseFolder(dir_.str());
        GetErrorLog().StartLog(kName);
    }
    ~ScopedLogCapture() { GetErrorLog().StopLog(); }
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    // Stops the log so that every queued line is in the file.
    std::string Text() {
        GetErrorLog().StopLog();
        return dir_.ReadFile(std::string("log/") + kName);
    }

private:
    static constexpr const char* kName = "capture.log";
    testing_support::TempDir dir_;
};

}  // namespace KX_MT_Service::test_support
