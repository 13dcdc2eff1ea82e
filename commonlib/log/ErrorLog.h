#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {
class Clock;
class Notifier;
}

namespace KX_MT_Service {

// The process-wide logger. Calls format on the caller's thread, prefix the
// caller's per-thread number as "[n]:" and queue the text; a writer thread owned
// by the logger appends it to the per-run file in the "log" folder beside the
// program. While no file is open every call does nothing.
class ErrorLogImpl {
public:
    ErrorLogImpl();
    ~ErrorLogImpl();
    ErrorLogImpl(const ErrorLogImpl&) = delete;
    ErrorLogImpl& operator=(const ErrorLogImpl&) = delete;

    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Wide format: %s takes a const char16_t* (as wide printf does), %S a narrow const char*.
    void LogWide(const char16_t* format, ...);
    // Writes "[ERROR]:" and the message as one entry, so no other thread's line
    // falls between them: "[n]:[ERROR]:[n]:message".
    void LogError(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void StartLog(const std::string& fileName);
    void StopLog();
    bool IsOn() const;

    static std::string FormatSystemError(int code);
    // Removes files ending in `extension` in `folder` whose time-stamp name is
    // three days old or older by the clock.
    void RemoveOldLogs(const std::string& extension, const std::string& folder);
    void LogSystemInfo();

    // Where the "log" folder is made; the program folder unless set.
    void SetBaseFolder(const std::string& folder);
    void SetClock(platform::Clock* clock);
    void SetNotifier(std::shared_ptr<platform::Notifier> notifier);

private:
    struct State;
    std::unique_ptr<State> state_;
};

ErrorLogImpl& GetErrorLog();

// "%d_%02d_%02d_%02d_%02d_%02d" of the local time of `when`; without an
// argument, of the logger clock's current time.
std::string MakeTimeStampName(std::time_t when);
std::string MakeTimeStampName();
// Reads the six numbers of a time-stamp name; false when fewer than six are read.
bool ParseTimeStampName(const std::string& text, std::tm& out);
// Whole hours from `first` to `second`, counted on year, month, day and hour.
int HoursBetween(const std::tm& first, const std::tm& second);

}  // namespace KX_MT_Service
