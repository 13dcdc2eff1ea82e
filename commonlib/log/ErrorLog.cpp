#include "commonlib/log/ErrorLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <thread>
#include <vector>

#include "commonlib/log/OnceNotice.h"
#include "commonlib/log/StateFolder.h"
#include "commonlib/log/SystemDescription.h"
#include "commonlib/log/WideFormat.h"
#include "commonlib/text/StringHelpers.h"
#include "platform/clock/Clock.h"
#include "platform/files/FolderStream.h"
#include "platform/files/UserFolders.h"
#include "platform/notifier/Notifier.h"
#include "platform/thread/ThreadName.h"

namespace KX_MT_Service {
namespace {

// A formatted entry holds at most this many bytes, the "[n]:" prefix included.
constexpr std::size_t kLineLimit = 4095;

// Keeps errno as the caller left it, whatever the logger does meanwhile.
class ErrnoKeeper {
public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

private:
    int saved_;
};

// A thread's log number belongs to one logger; loggers are told apart by an
// id that is never reused, so a thread meeting a new logger starts from 0.
struct ThreadNumber {
    std::uint64_t owner;
    int number;
};
thread_local ThreadNumber threadNumber{0, 0};
std::atomic<std::uint64_t> nextLoggerId{1};

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    char buffer[kLineLimit + 1] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

using FileHandle = platform::FileStream;

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

using WallTime = std::chrono::system_clock::time_point;

// The first moment of the local day after the one of `when`.
WallTime NextLocalDay(WallTime when) {
    const std::time_t time = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&time, &local);
    local.tm_mday += 1;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// A line waiting for the writer, with the time it was logged: the day it
// belongs to is the day it was logged, however late it is written.
struct QueuedLine {
    std::string text;
    WallTime when;
};

std::uint64_t SizeOf(std::FILE* file) {
    struct stat status {};
    return ::fstat(::fileno(file), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

}  // namespace

struct ErrorLogImpl::State {
    explicit State(ErrorLogImpl& owner) : owner(owner) {}

    ErrorLogImpl& owner;
    const std::uint64_t id = nextLoggerId.fetch_add(1);

    // Serialises StartLog and StopLog against each other.
    std::mutex controlLock;

    std::mutex fileLock;
    FileHandle file;
    std::atomic<int> threadCounter{0};
    // Guarded by fileLock: the folder of the file, what the file holds, and
    // whether it reached the limit (then when the next day starts, which
    // starts a new file).
    std::optional<platform::ConfinedFolder> folder;
    std::uint64_t fileBytes = 0;
    bool capped = false;
    WallTime nextDay;
    std::atomic<std::uint64_t> fileLimit{kDefaultFileLimit};

    std::mutex queueLock;
    std::condition_variable dataReady;
    std::deque<QueuedLine> lines;
    std::size_t queuedBytes = 0;
    std::uint64_t droppedLines = 0;
    bool stopWriter = false;
    // Set while the file is open; read without the lock only as a fast path,
    // and tested again under queueLock before a line is queued.
    std::atomic<bool> accepting{false};
    std::thread writer;

    std::mutex settingsLock;
    std::string baseFolder;
    std::shared_ptr<platform::Notifier> notifier = std::make_shared<platform::ConsoleNotifier>();
    std::atomic<platform::Clock*> clock{nullptr};

    int NumberOfThisThread() {
        if (threadNumber.owner != id || threadNumber.number == 0) {
            TakeFreshNumber();
        }
        return threadNumber.number;
    }

    void TakeFreshNumber() { threadNumber = {id, threadCounter.fetch_add(1) + 1}; }

    std::string Prefix() { return "[" + std::to_string(NumberOfThisThread()) + "]:"; }

    // The prefix and the caller's text, cut to the entry limit.
    std::string Format(const char* format, va_list args) {
        char buffer[kLineLimit + 1] = {};
        const std::string prefix = Prefix();
        std::memcpy(buffer, prefix.data(), std::min(prefix.size(), kLineLimit));
        const std::size_t used = std::strlen(buffer);
        if (format != nullptr) {
            std::vsnprintf(buffer + used, sizeof(buffer) - used, format, args);
        }
        return buffer;
    }

    // "[n]:[ERROR]:[n]:" and the caller's text.
    std::string FormatError(const char* format, va_list args) { return Prefix() + "[ERROR]:" + Format(format, args); }

    void Queue(std::string text) {
        std::lock_guard<std::mutex> guard(queueLock);
        if (!accepting.load()) {
            return;
        }
        if (queuedBytes + text.size() > kQueueLimit) {
            ++droppedLines;
            return;
        }
        queuedBytes += text.size();
        const bool wasEmpty = lines.empty();
        lines.push_back({std::move(text), Clock().WallNow()});
        if (wasEmpty) {
            dataReady.notify_one();
        }
    }

    // Caller holds fileLock.
    void Put(const std::string& line) {
        std::fputs(line.c_str(), file.get());
        std::fflush(file.get());
        fileBytes += line.size();
    }

    // A line logged at `when`; `force` writes past the limit (the stop line).
    void WriteLine(const std::string& line, WallTime when, bool force = false) {
        std::lock_guard<std::mutex> guard(fileLock);
        if (line.empty() || file == nullptr) {
            return;
        }
        if (capped && !force && !StartNextDaysFile(when)) {
            return;
        }
        const std::uint64_t limit = fileLimit.load();
        if (!force && limit != 0 && fileBytes + line.size() > limit) {
            capped = true;
            nextDay = NextLocalDay(when);
            Put(Prefix() + "[ERROR]:" + Prefix() + " log file reached its limit of " + std::to_string(limit) +
                " bytes; nothing more is written to it, the next day starts a new file\n");
            return;
        }
        Put(line);
    }

    // Caller holds fileLock. For a line of a day after the file was capped, the
    // file of that day: true when it is open.
    bool StartNextDaysFile(WallTime when) {
        if (when < nextDay) {
            return false;
        }
        // Tried once a day, also when it fails.
        nextDay = NextLocalDay(when);
        const std::string name = KX_MT_Service::MakeTimeStampName(std::chrono::system_clock::to_time_t(when)) + ".log";
        FileHandle next = platform::OpenStream(*folder, name, "a+");
        if (next == nullptr) {
            return false;
        }
        file = std::move(next);
        fileBytes = SizeOf(file.get());
        capped = false;
        owner.RemoveOldLogs(".log", *folder);
        return true;
    }

    void WriterLoop() {
        std::unique_lock<std::mutex> guard(queueLock);
        for (;;) {
            dataReady.wait(guard, [this] { return stopWriter || !lines.empty(); });
            std::deque<QueuedLine> batch;
            batch.swap(lines);
            const std::uint64_t dropped = std::exchange(droppedLines, 0);
            guard.unlock();
            // The lines in hand count against the bound until they are written.
            std::size_t written = 0;
            for (const QueuedLine& line : batch) {
                WriteLine(line.text, line.when);
                written += line.text.size();
            }
            if (dropped > 0) {
                WriteLine(Prefix() + "[ERROR]:" + Prefix() + " log writer fell behind, " + std::to_string(dropped) +
                              " lines dropped\n",
                          Clock().WallNow());
            }
            guard.lock();
            queuedBytes -= written;
            // Lines dropped while this batch was written are said before the writer ends.
            if (stopWriter && lines.empty() && droppedLines == 0) {
                return;
            }
        }
    }

    platform::Clock& Clock() const {
        platform::Clock* chosen = clock.load();
        return chosen != nullptr ? *chosen : platform::SystemClock();
    }

    void Notify(platform::NoticeKind kind, const std::string& title, const std::string& text) {
        std::shared_ptr<platform::Notifier> target;
        {
            std::lock_guard<std::mutex> guard(settingsLock);
            target = notifier;
        }
        if (target) {
            target->Notify(kind, title, text);
        }
    }

    // The path of the user's log folder, or of "log" in the base folder when one is set.
    std::string LogFolderPath() {
        std::lock_guard<std::mutex> guard(settingsLock);
        return baseFolder.empty() ? StateFolderPath(kLogFolder) : platform::JoinedPath(baseFolder, "log");
    }

    // Opens the log folder as LogFolderPath names it (a base folder is taken
    // as it is named); a refusal of the user's folder is said once.
    std::optional<platform::ConfinedFolder> OpenLogFolder(platform::ConfinedFolder::Make make,
                                                          platform::FolderProblem& problem) {
        std::string base;
        {
            std::lock_guard<std::mutex> guard(settingsLock);
            base = baseFolder;
        }
        if (base.empty()) return OpenStateFolder(kLogFolder, make, &problem);
        platform::ConfinedFolder::Failure failure;
        std::optional<platform::ConfinedFolder> opened =
            platform::ConfinedFolder::Open(base, "log", make, failure, platform::ConfinedFolder::Access::Private);
        problem = opened ? platform::FolderProblem{} : platform::ProblemOf(failure, kLogFolder.what, make);
        if (problem.kind == platform::FolderProblem::Kind::Refused) SayOnce(problem.line);
        return opened;
    }

    // Caller holds controlLock.
    void Stop() {
        if (!writer.joinable()) {
            return;
        }
        const std::time_t now = std::chrono::system_clock::to_time_t(Clock().WallNow());
        char when[64] = {};
        if (ctime_r(&now, when) == nullptr) {
            when[0] = '\0';
        }
        {
            std::lock_guard<std::mutex> guard(queueLock);
            accepting = false;
            stopWriter = true;
            dataReady.notify_one();
        }
        writer.join();
        // Written once the writer has written everything queued before, so that
        // nothing can follow it; also in a file that reached its limit.
        WriteLine(Prefix() + "************ StopLog at " + when, Clock().WallNow(), true);
        std::lock_guard<std::mutex> guard(fileLock);
        threadCounter = 0;
        file.reset();
        folder.reset();
    }
};

ErrorLogImpl::ErrorLogImpl() : state_(std::make_unique<State>(*this)) {}

ErrorLogImpl::~ErrorLogImpl() {
    StopLog();
}

void ErrorLogImpl::Log(const char* format, ...) {
    ErrnoKeeper keeper;
    if (!state_->accepting.load()) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string text = state_->Format(format, args);
    va_end(args);
    state_->Queue(std::move(text));
}

void ErrorLogImpl::LogWide(const char16_t* format, ...) {
    ErrnoKeeper keeper;
    if (!state_->accepting.load()) {
        return;
    }
    std::u16string text = StringToWideString(state_->Prefix());
    va_list args;
    va_start(args, format);
    text += FormatWide(format, args, kLineLimit - std::min(text.size(), kLineLimit));
    va_end(args);
    state_->Queue(WideStringToString(text));
}

void ErrorLogImpl::LogError(const char* format, ...) {
    ErrnoKeeper keeper;
    if (!state_->accepting.load()) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string text = state_->FormatError(format, args);
    va_end(args);
    state_->Queue(std::move(text));
}

void ErrorLogImpl::StartLog(const std::string& fileName) {
    ErrnoKeeper keeper;
    State& s = *state_;
    std::lock_guard<std::mutex> control(s.controlLock);

    // Old logs are swept only from a folder that was there before.
    platform::FolderProblem problem;
    std::optional<platform::ConfinedFolder> folder = s.OpenLogFolder(platform::ConfinedFolder::Make::No, problem);
    const bool folderExisted = folder.has_value();
    if (problem.kind == platform::FolderProblem::Kind::Missing) {
        folder = s.OpenLogFolder(platform::ConfinedFolder::Make::Yes, problem);
    }
    if (problem.kind == platform::FolderProblem::Kind::Refused) {
        // Said once already, in its own line.
        s.Stop();
        return;
    }
    const std::string folderPath = s.LogFolderPath();
    if (!folder) {
        if (problem.error == ENOENT) {
            s.Notify(platform::NoticeKind::Warning, "Warning",
                     Printf("Fail to CreateDirectory:%s when StartLog, path not found\n", folderPath.c_str()));
        } else {
            s.Notify(platform::NoticeKind::Warning, "Warning",
                     Printf("Fail to CreateDirectory:%s when StartLog.\n Error message:%s\n", folderPath.c_str(),
                            FormatSystemError(problem.error).c_str()));
        }
    }
    const std::string path = platform::JoinedPath(folderPath, fileName);

    s.Stop();

    bool opened = false;
    int openError = problem.error;
    {
        std::lock_guard<std::mutex> guard(s.fileLock);
        if (folder) {
            s.file = platform::OpenStream(*folder, fileName, "a+");
            openError = errno;
        }
        opened = s.file != nullptr;
        if (opened) {
            s.folder = std::move(folder);
            s.fileBytes = SizeOf(s.file.get());
            s.capped = false;
        }
    }
    if (!opened) {
        s.Notify(platform::NoticeKind::Warning, "Warning",
                 Printf("Fail to open file :%s when StartLog, errorCode:%d\n", path.c_str(), openError));
        return;
    }

    {
        std::lock_guard<std::mutex> guard(s.queueLock);
        s.stopWriter = false;
        s.accepting = true;
    }
    try {
        s.writer = std::thread([&s] {
            platform::NameCurrentThread("log-writer");
            s.WriterLoop();
        });
    } catch (const std::system_error& failure) {
        // Without a writer nothing queued would ever reach the file; stay off.
        {
            std::lock_guard<std::mutex> guard(s.queueLock);
            s.accepting = false;
            s.lines.clear();
            s.queuedBytes = 0;
        }
        {
            std::lock_guard<std::mutex> guard(s.fileLock);
            s.file.reset();
        }
        s.Notify(platform::NoticeKind::Error, "Error",
                 Printf("create thread fail :%s, in ErrorLogImpl constructor\n", failure.code().message().c_str()));
        return;
    }
    s.TakeFreshNumber();

    if (folderExisted) {
        std::lock_guard<std::mutex> guard(s.fileLock);
        RemoveOldLogs(".log", *s.folder);
    }
}

void ErrorLogImpl::StopLog() {
    ErrnoKeeper keeper;
    std::lock_guard<std::mutex> control(state_->controlLock);
    state_->Stop();
}

bool ErrorLogImpl::IsOn() const {
    return state_->accepting.load();
}

std::string ErrorLogImpl::FormatSystemError(int code) {
    ErrnoKeeper keeper;
    char buffer[4096] = {};
    const char* text = strerror_r(code, buffer, sizeof(buffer));
    return std::string(text != nullptr ? text : "") + "\n";
}

void ErrorLogImpl::RemoveOldLogs(const std::string& extension, const platform::ConfinedFolder& folder) {
    ErrnoKeeper keeper;
    const std::time_t now = std::chrono::system_clock::to_time_t(state_->Clock().WallNow());
    std::tm nowLocal{};
    localtime_r(&now, &nowLocal);

    int error = 0;
    std::optional<std::vector<std::string>> names = folder.Names(error);
    if (!names) {
        Log("findfirst(%s) fail:%d\n", folder.PathOf("*" + extension).c_str(), error);
        return;
    }
    std::erase_if(*names, [&](const std::string& name) { return !EndsWith(name, extension); });

    for (const std::string& name : *names) {
        std::tm stamp{};
        if (!ParseTimeStampName(name, stamp)) {
            Log("find invalid log fileName:%s\n", name.c_str());
            continue;
        }
        if (HoursBetween(stamp, nowLocal) / 24 < 3) {
            continue;
        }
        Log("remove old:%s,", name.c_str());
        if (::unlinkat(folder.Fd(), name.c_str(), 0) == 0) {
            Log("succeed.\n");
        } else {
            Log("failed:%d.\n", errno);
        }
    }
}

void ErrorLogImpl::LogSystemInfo() {
    ErrnoKeeper keeper;
    Log("get system info here\n");
    const SystemFacts facts = ReadSystemFacts();
    Log("hardwareInfo:\n");
    Log("\tarchitecture:%d,numOfProcessors:%d\n", ArchitectureCode(facts.machine), facts.processors);
    if (facts.memoryKnown) {
        Log("memoryInfo: totoalPhysical:%llu,totalVirtual:%llu,availPhysical:%llu,availVirtual:%llu\n",
            facts.totalPhysical, facts.totalVirtual, facts.availPhysical, facts.availVirtual);
    } else {
        Log("get memory info fail:%d\n", facts.memoryError);
    }
    Log("%s", OsDescription(facts).c_str());
    Log("\n");
}

void ErrorLogImpl::SetBaseFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(state_->settingsLock);
    state_->baseFolder = folder;
}

void ErrorLogImpl::SetFileLimit(std::uint64_t bytes) {
    state_->fileLimit = bytes;
}

void ErrorLogImpl::SetClock(platform::Clock* clock) {
    state_->clock = clock;
}

platform::Clock& ErrorLogImpl::GetClock() const {
    return state_->Clock();
}

void ErrorLogImpl::SetNotifier(std::shared_ptr<platform::Notifier> notifier) {
    std::lock_guard<std::mutex> guard(state_->settingsLock);
    state_->notifier = std::move(notifier);
}

ErrorLogImpl& GetErrorLog() {
    static ErrorLogImpl instance;
    return instance;
}

std::string MakeTimeStampName() {
    return MakeTimeStampName(std::chrono::system_clock::to_time_t(GetErrorLog().GetClock().WallNow()));
}

}  // namespace KX_MT_Service
