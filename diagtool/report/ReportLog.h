#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "commonlib/thread/DataHandlerThread.h"
#include "platform/files/FolderStream.h"

namespace platform {
class Notifier;
}  // namespace platform

namespace scopewell {

// The tool's record of a run: lines queued by any thread and written, in the
// order their pushes took the queue lock, by one writer thread.
class ReportLogImpl final : public KX_MT_Service::DataHandlerThread<std::string> {
public:
    ReportLogImpl();
    ~ReportLogImpl() override;

    // Takes the open file (the work folder's "Scopewell.log", WorkFiles.h) and
    // starts the writer; a file already open is closed first. False without a
    // file. Lines pushed while no file is open are dropped.
    bool Open(platform::FileStream file);
    // Writes every queued line, stops the writer and closes the file.
    void Close();
    // Queues the text unchanged.
    void AppendText(const std::string& text);
    // Queues the text; while no file is open, or lines kept before are not
    // written yet, keeps it: for what the report must hold even when it came
    // before the log.
    void AppendOrKeep(const std::string& text);
    // Queues the lines kept so far, once a file is open (after its header).
    void WriteKept();
    // Formats into 4096 bytes (longer texts are cut) and queues the result.
    void Append(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Returns once every line queued before the call is on disk, or after
    // `timeoutMs` of real time when the writer is stuck.
    bool Flush(std::uint32_t timeoutMs = 10000);

protected:
    void handle(std::string& text) override;

private:
    std::mutex fileLock_;
    platform::FileStream file_;
    std::mutex countLock_;
    std::condition_variable written_;
    std::uint64_t queuedCount_ = 0;
    std::uint64_t writtenCount_ = 0;
    std::mutex keptLock_;  // taken before countLock_; guards kept_
    std::vector<std::string> kept_;
};

// The process's report log, made on first use.
ReportLogImpl& GetReportLog();
// Closes and deletes the process's report log; the next GetReportLog makes a new one.
void DeleteReportLog();

// Formats into 4096 bytes and appends the text to the report log unchanged.
void ReportLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into 1024 bytes and writes it as an advice hint: "\t[AdviceHint:\n<text>]\n".
void ReportHint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A failed save: said on standard error the first time its text comes, and
// written to the report log as a line each time (one that came before the log
// opened is kept for WriteKept). True when standard error heard it now.
bool ReportSaveFailure(const std::string& text);
// As ReportSaveFailure, and the first time its text comes shown by `boxes` as
// a warning too: the user at the window hears of the lost change nowhere else.
void ShowSaveFailure(const std::string& text, platform::Notifier& boxes);

}  // namespace scopewell
