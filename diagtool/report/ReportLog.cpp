/*
 * Keeps one process-wide report log whose text is formatted on the caller's thread and queued to a
 * writer thread named "ReportLog"; handle writes and flushes each string to the file. queuedCount_
 * and writtenCount_, both under countLock_, let Flush wait until everything queued before the call
 * is on disk. AppendText drops text while the writer is not running, while AppendOrKeep holds it
 * until WriteKept, so Open must come before either reaches the file. GetReportLog makes the object
 * on first use, and DeleteReportLog takes it out under the lock and destroys it, which closes the
 * file.
 */
#include "diagtool/report/ReportLog.h"

#include <pthread.h>

#include <chrono>
#include <cstdarg>
#include <memory>

#include "commonlib/log/OnceNotice.h"
#include "platform/notifier/Notifier.h"

namespace scopewell {

namespace {

constexpr std::size_t kLineBytes = 4096;
constexpr std::size_t kHintBytes = 1024;

std::string FormatInto(std::size_t bytes, const char* format, va_list arguments) {
    std::string text(bytes, '\0');
    const int n = std::vsnprintf(text.data(), bytes, format, arguments);
    // vsnprintf returns the full wanted length, so the text is cut to bytes - 1: a 5000-character
    // line in 4096 bytes keeps 4095, and a formatting error gives an empty string.
    text.resize(n < 0 ? 0 : std::min(static_cast<std::size_t>(n), bytes - 1));
    return text;
}

std::thread NamedWriter(std::function<void()> body) {
    std::thread thread(std::move(body));
    pthread_setname_np(thread.native_handle(), "ReportLog");
    return thread;
}

std::mutex& LogLock() {
    static std::mutex lock;
    return lock;
}

std::unique_ptr<ReportLogImpl>& LogObject() {
    static std::unique_ptr<ReportLogImpl> log;
    return log;
}

}  // namespace

ReportLogImpl::ReportLogImpl() : DataHandlerThread<std::string>(false, NamedWriter) {}

ReportLogImpl::~ReportLogImpl() { Close(); }

bool ReportLogImpl::Open(platform::FileStream file) {
    // Closing first stops the old writer and drops the old file before the new one is taken.
    Close();
    {
        std::lock_guard<std::mutex> guard(fileLock_);
        file_ = std::move(file);
        if (!file_) return false;
    }
    // The writer thread is started only when a file was given.
    return Start() == 0;
}

void ReportLogImpl::Close() {
    Stop();
    std::lock_guard<std::mutex> guard(fileLock_);
    file_.reset();
}

void ReportLogImpl::AppendText(const std::string& text) {
    // Text appended while nothing runs is dropped and leaves the counters alone.
    if (!IsRunning()) return;
    {
        std::lock_guard<std::mutex> guard(countLock_);
        // Counting before Push makes a Flush that starts after this call wait for this text too.
        ++queuedCount_;
    }
    Push(text);
}

void ReportLogImpl::AppendOrKeep(const std::string& text) {
    std::lock_guard<std::mutex> keep(keptLock_);
    // Once anything is kept, later text joins the kept list as well, so the order is not lost when
    // WriteKept writes them out.
    if (IsRunning() && kept_.empty()) AppendText(text);
    else kept_.push_back(text);
}

void ReportLogImpl::WriteKept() {
    std::lock_guard<std::mutex> keep(keptLock_);
    // Kept text stays until the writer runs.
    if (!IsRunning()) return;
    for (const std::string& text : kept_) AppendText(text);
    kept_.clear();
}

void ReportLogImpl::Append(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string text = FormatInto(kLineBytes, format, arguments);
    va_end(arguments);
    AppendText(text);
}

bool ReportLogImpl::Flush(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(countLock_);
    // Only what was queued up to now is waited for; the wait also ends when the writer stops, and
    // gives false on timeout.
    const std::uint64_t target = queuedCount_;
    return written_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return writtenCount_ >= target || !IsRunning(); });
}

void ReportLogImpl::handle(std::string& text) {
    {
        std::lock_guard<std::mutex> guard(fileLock_);
        if (file_) {
            std::fwrite(text.data(), 1, text.size(), file_.get());
            std::fflush(file_.get());
        }
    }
    // The count rises only after the write, and every waiting Flush rechecks its target.
    std::lock_guard<std::mutex> guard(countLock_);
    ++writtenCount_;
    written_.notify_all();
}

ReportLogImpl& GetReportLog() {
    std::lock_guard<std::mutex> guard(LogLock());
    if (!LogObject()) LogObject() = std::make_unique<ReportLogImpl>();
    return *LogObject();
}

void DeleteReportLog() {
    // The object is swapped out under the lock and destroyed after it, when the function returns.
    std::unique_ptr<ReportLogImpl> log;
    {
        std::lock_guard<std::mutex> guard(LogLock());
        log.swap(LogObject());
    }
}

void ReportLine(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string text = FormatInto(kLineBytes, format, arguments);
    va_end(arguments);
    GetReportLog().AppendText(text);
}

void ReportHint(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // A hint is cut to 1023 characters before it is wrapped in the "[AdviceHint:" frame.
    const std::string hint = FormatInto(kHintBytes, format, arguments);
    va_end(arguments);
    ReportLine("\t[AdviceHint:\n%s]\n", hint.c_str());
}

bool ReportSaveFailure(const std::string& text) {
    // SayOnce reports whether it printed the text; the log gets the line either way, or keeps it
    // until the log is open.
    const bool said = KX_MT_Service::SayOnce(text);
    GetReportLog().AppendOrKeep(text + "\n");
    return said;
}

void ShowSaveFailure(const std::string& text, platform::Notifier& boxes) {
    // The box is shown only when SayOnce printed the text.
    if (ReportSaveFailure(text)) boxes.Notify(platform::NoticeKind::Warning, "Warning", text + "\n");
}

}  // namespace scopewell
