#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "commonlib/log/LogTime.h"

namespace platform {
class Clock;
class ConfinedFolder;
class Notifier;
}

namespace KX_MT_Service {

// The process-wide logger. Calls format on the caller's thread, prefix the
// caller's per-thread number as "[n]:" and queue the text; a writer thread owned
// by the logger appends it to the per-run file in the user's log folder
// (StateFolder.h). While no file is open every call does nothing. No call
// changes errno.
class ErrorLogImpl {
public:
    ErrorLogImpl();
    ~ErrorLogImpl();
    ErrorLogImpl(const ErrorLogImpl&) = delete;
    ErrorLogImpl& operator=(const ErrorLogImpl&) = delete;

    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Wide format: %s takes a const char16_t* (as wide printf does), %S a narrow
    // const char*; the text is queued as UTF-8.
    void LogWide(const char16_t* format, ...);
    // Writes "[ERROR]:" and the message as one entry, so no other thread's line
    // falls between them: "[n]:[ERROR]:[n]:message".
    void LogError(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Bytes a log file may grow to (0: no bound). At the bound one line says
    // so and the file takes no more; the first line of a later day starts a
    // new file, named by its time as a run's file is.
    static constexpr std::uint64_t kDefaultFileLimit = 64ull * 1024 * 1024;
    // Bytes of lines that may wait for the writer, those it has in hand
    // included; past it lines are dropped, and the writer counts them in the file.
    static constexpr std::size_t kQueueLimit = 4 * 1024 * 1024;

    void StartLog(const std::string& fileName);
    void StopLog();
    bool IsOn() const;

    static std::string FormatSystemError(int code);
    // Removes files ending in `extension` in `folder` whose time-stamp name is
    // three days old or older by the clock.
    void RemoveOldLogs(const std::string& extension, const platform::ConfinedFolder& folder);
    void LogSystemInfo();

    // Where the "log" folder is made instead of the user's log folder (the
    // folder itself is taken as named); for tests.
    void SetBaseFolder(const std::string& folder);
    // The clock is not owned; null restores the system clock.
    void SetClock(platform::Clock* clock);
    platform::Clock& GetClock() const;
    void SetNotifier(std::shared_ptr<platform::Notifier> notifier);
    // Takes effect for the file open now and every later one.
    void SetFileLimit(std::uint64_t bytes);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Created on the first call and destroyed at exit, which stops the log. An
// object that logs from its destructor at exit must call this in its
// constructor, so that the logger outlives it.
ErrorLogImpl& GetErrorLog();

// MakeTimeStampName of the logger clock's current time.
std::string MakeTimeStampName();

}  // namespace KX_MT_Service
