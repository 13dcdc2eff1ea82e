/*
 * Implements process control on Linux from the files of a proc folder, whose root is given at
 * construction. Listing and queries read each process's exe link, cmdline, comm and environ, and
 * the owner of its folder. Killing and waiting for an exit go through a pid descriptor, so the
 * process checked is the one acted on. Starts use posix_spawn with chosen standard streams, and a
 * detached start forks twice and learns the new pid and any exec failure over a pipe.
 */
#include "platform/process/ProcProcessControl.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>

#include "platform/files/UniqueFd.h"
#include "platform/process/ProcessEndWatch.h"

// Handed to posix_spawn, so spawned programs get this process's environment.
extern char** environ;

namespace platform {
namespace {

constexpr const char* kDeletedSuffix = " (deleted)";

// A target that fills the whole buffer may be cut off, so it counts as unreadable, like a failed
// readlink. The trailing " (deleted)" the kernel adds to a deleted file's link is stripped.
std::optional<std::string> ReadLink(const std::string& path) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
        return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(n));
    const std::size_t suffix = std::strlen(kDeletedSuffix);
    if (target.size() > suffix && target.compare(target.size() - suffix, suffix, kDeletedSuffix) == 0) {
        target.resize(target.size() - suffix);
    }
    return target;
}

// Reads at most the first 4096 bytes; a file that cannot be opened gives an empty text.
std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// Only a non-empty run of digits names a process folder, so other entries of the proc root are
// skipped.
bool IsPidName(const char* name) {
    if (*name == '\0') {
        return false;
    }
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
    }
    return true;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The program's name and arguments as execv wants them; the strings stay owned by the caller.
std::vector<char*> ArgumentVector(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    // The null entry ends the list as exec requires; the pointers stay valid only while `path` and
    // `args` live.
    argv.push_back(nullptr);
    return argv;
}

// Where a spawned program's standard stream goes.
struct StreamTarget {
    enum class Kind { Inherit, Null, Descriptor } kind;
    int fd = -1;

    static StreamTarget Inherit() { return {Kind::Inherit}; }
    static StreamTarget Null() { return {Kind::Null}; }
    static StreamTarget To(int fd) { return {Kind::Descriptor, fd}; }
};

// Spawns the program at `path` (never through a shell) with its standard
// input, output and error as `streams` say; it starts with no signal blocked,
// whatever the calling thread blocks. 0 or the error number.
int Spawn(pid_t& pid, const std::string& path, const std::vector<std::string>& args,
          const std::array<StreamTarget, 3>& streams) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // An inherited stream needs no action, since the child keeps the descriptor of that number.
    for (int fd = 0; fd < 3; ++fd) {
        const StreamTarget& target = streams[static_cast<std::size_t>(fd)];
        if (target.kind == StreamTarget::Kind::Null) {
            ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        } else if (target.kind == StreamTarget::Kind::Descriptor) {
            ::posix_spawn_file_actions_adddup2(&actions, target.fd, fd);
        }
    }
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // An empty mask is applied only because the POSIX_SPAWN_SETSIGMASK flag is set below.
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv = ArgumentVector(path, args);
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return rc;
}

std::optional<int> ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A program killed by a signal gets 128 plus the signal number, as shells report it: SIGKILL
    // (9) gives 137. A status of any other kind gives nothing.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::nullopt;
}

pid_t WaitChild(pid_t pid, int& status) {
    pid_t rc = 0;
    do {
        rc = ::waitpid(pid, &status, 0);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// A pipe whose ends close on exec.
bool MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd, std::string& error) {
    int fds[2];
    // Close on exec keeps both ends out of spawned programs; a dup2 onto a standard stream clears
    // the flag on that copy only.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
    return true;
}

// What the intermediate and the new process of a detached start report back.
struct StartReport {
    int kind;  // kReportPid or kReportErrno
    int value;
};
constexpr int kReportPid = 0;
constexpr int kReportErrno = 1;

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void RunDetachedChild(int reportFd, const char* path, char* const* argv, const char* folder) {
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The intermediate process reports the grandchild's pid, or errno when fork failed, and ends
    // at once. This way the new program is no longer a child of the caller, who only reaps the
    // intermediate.
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
        const StartReport report{grandchild > 0 ? kReportPid : kReportErrno, grandchild > 0 ? grandchild : errno};
        [[maybe_unused]] const ssize_t n = ::write(reportFd, &report, sizeof(report));
        ::_exit(0);
    }
    // All three standard streams of the new program point at /dev/null; when the open fails, they
    // stay as inherited.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2) ::close(null);
    }
    // An empty folder keeps the current one. When chdir or execv fails, errno goes over the pipe
    // and the process exits with 127; a successful exec closes the pipe end instead.
    if (*folder == '\0' || ::chdir(folder) == 0) ::execv(path, argv);
    const StartReport report{kReportErrno, errno};
    [[maybe_unused]] const ssize_t n = ::write(reportFd, &report, sizeof(report));
    ::_exit(127);
}

}  // namespace

ProcProcessControl::ProcProcessControl(std::string procRoot) : procRoot_(std::move(procRoot)) {}

// Each source is tried when the one before gives nothing: the exe link, then the first
// NUL-separated argument of cmdline, then comm without its newline.
std::optional<std::string> ProcProcessControl::ExeName(const std::string& pidText) {
    const std::string base = procRoot_ + "/" + pidText;
    if (auto exe = ReadLink(base + "/exe")) {
        return ExeNameOfPath(*exe);
    }
    const std::string cmdline = ReadSmallFile(base + "/cmdline");
    const std::string first = cmdline.substr(0, cmdline.find('\0'));
    if (!first.empty()) {
        return ExeNameOfPath(first);
    }
    std::string comm = ReadSmallFile(base + "/comm");
    if (!comm.empty() && comm.back() == '\n') {
        comm.pop_back();
    }
    if (comm.empty()) {
        return std::nullopt;
    }
    return comm;
}

std::optional<std::vector<ProcessEntry>> ProcProcessControl::ListProcesses() {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(procRoot_.c_str()));
    if (!dir) {
        return std::nullopt;
    }
    std::vector<ProcessEntry> entries;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!IsPidName(entry->d_name)) {
            continue;
        }
        // A process that ended while the folder was read has no name left.
        if (auto name = ExeName(entry->d_name)) {
            // The name was checked to be all digits, so atoi reads it whole.
            entries.push_back(ProcessEntry{std::atoi(entry->d_name), std::move(*name)});
        }
    }
    return entries;
}

std::optional<std::string> ProcProcessControl::ImagePath(int pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    return ReadLink(procRoot_ + "/" + std::to_string(pid) + "/exe");
}

std::optional<FileIdentity> ProcProcessControl::ImageIdentity(int pid) {
    if (pid <= 0) return std::nullopt;
    // The link leads to the file the process runs, also one deleted since.
    return IdentityOfFile(procRoot_ + "/" + std::to_string(pid) + "/exe");
}

std::optional<ProcessHandle> ProcProcessControl::OpenForQuery(int pid, int& error) {
    if (pid <= 0) {
        error = ESRCH;
        return std::nullopt;
    }
    const std::string path = procRoot_ + "/" + std::to_string(pid);
    // The opened folder is the handle; on failure the open's errno goes back to the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    return ProcessHandle(pid, fd);
}

std::optional<int> ProcProcessControl::Start(const std::string& path, const std::vector<std::string>& args,
                                             std::string& error, StandardIo io) {
    // Only absolute paths are accepted; posix_spawn does not search PATH.
    if (path.empty() || path.front() != '/') {
        error = "not an absolute path: " + path;
        return std::nullopt;
    }
    pid_t pid = 0;
    const StreamTarget null = io == StandardIo::Null ? StreamTarget::Null() : StreamTarget::Inherit();
    // Null sends input and output to /dev/null, while error output is always inherited.
    // posix_spawn returns its error number instead of setting errno.
    const int rc = Spawn(pid, path, args, {null, null, StreamTarget::Inherit()});
    if (rc != 0) {
        error = path + ": " + std::strerror(rc);
        return std::nullopt;
    }
    return static_cast<int>(pid);
}

std::optional<unsigned> ProcProcessControl::OwnerUid(int pid) {
    struct stat status {};
    if (pid <= 0 || ::stat((procRoot_ + "/" + std::to_string(pid)).c_str(), &status) != 0) {
        return std::nullopt;
    }
    return static_cast<unsigned>(status.st_uid);
}

std::optional<std::map<std::string, std::string>> ProcProcessControl::Environment(int pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    std::ifstream in(procRoot_ + "/" + std::to_string(pid) + "/environ", std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::map<std::string, std::string> values;
    std::string entry;
    // Entries are NUL-separated NAME=value pairs; those without '=' are dropped, and for a
    // repeated name emplace keeps the first.
    while (std::getline(in, entry, '\0')) {
        const std::size_t equals = entry.find('=');
        if (equals != std::string::npos) {
            values.emplace(entry.substr(0, equals), entry.substr(equals + 1));
        }
    }
    // A read error partway through gives nothing rather than a partial environment.
    if (in.bad()) {
        return std::nullopt;
    }
    return values;
}

std::optional<int> ProcProcessControl::Wait(int pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    int status = 0;
    if (WaitChild(pid, status) != pid) {
        return std::nullopt;
    }
    return ExitCodeOf(status);
}

bool ProcProcessControl::IsOwnProcess(int pid) const {
    struct stat info {};
    return ::stat((procRoot_ + "/" + std::to_string(pid)).c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

bool ProcProcessControl::Kill(int pid) {
    if (pid <= 0) return false;
    // The descriptor pins the process, so the owner checked is the owner signalled.
    const UniqueFd process = OpenPidFd(pid);
    if (!process.Valid()) return false;
    // Only processes of this process's effective user are signalled; any other fails with EPERM in
    // errno.
    if (!IsOwnProcess(pid)) {
        errno = EPERM;
        return false;
    }
    return ::syscall(SYS_pidfd_send_signal, process.Get(), SIGKILL, nullptr, 0) == 0;
}

std::optional<bool> ProcProcessControl::WaitForExit(int pid, std::uint32_t timeoutMs) {
    if (pid <= 0) return std::nullopt;
    const UniqueFd process = OpenPidFd(pid);
    if (!process.Valid()) {
        // A process that cannot be opened because it no longer exists has already ended.
        if (errno == ESRCH) return true;
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watch{process.Get(), POLLIN, 0};
        // A pid descriptor becomes readable once the process ends. The time left is recomputed
        // after each interrupt and never goes negative, so a zero timeout polls once.
        const int ready = ::poll(&watch, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return std::nullopt;
    }
}

std::optional<int> ProcProcessControl::StartDetached(const std::string& path, const std::vector<std::string>& args,
                                                     const std::string& workingFolder, std::string& error) {
    if (path.empty() || path.front() != '/') {
        error = "not an absolute path: " + path;
        return std::nullopt;
    }
    // argv is built before fork, so the child needs no allocation between fork and exec.
    std::vector<char*> argv = ArgumentVector(path, args);
    UniqueFd readEnd;
    UniqueFd writeEnd;
    if (!MakePipe(readEnd, writeEnd, error)) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (child == 0) RunDetachedChild(writeEnd.Get(), path.c_str(), argv.data(), workingFolder.c_str());
    // The parent's write end must close, or the read below would never see end of file.
    writeEnd.Reset();
    // The pipe closes once the new program runs (close on exec) or failed.
    std::optional<int> pid;
    int failure = 0;
    StartReport report{};
    for (;;) {
        const ssize_t n = ::read(readEnd.Get(), &report, sizeof(report));
        if (n < 0 && errno == EINTR) continue;
        // Up to two reports arrive: the pid from the intermediate, then errno from the grandchild
        // if its exec failed. End of file or a short read ends the loop.
        if (n != static_cast<ssize_t>(sizeof(report))) break;
        if (report.kind == kReportPid) {
            pid = report.value;
        } else {
            failure = report.value;
        }
    }
    int status = 0;
    // Reaps the intermediate, which exits right after its report.
    WaitChild(child, status);
    if (!pid || failure != 0) {
        // When neither a pid nor an errno arrived, ECHILD is given as the reason.
        error = path + ": " + std::strerror(failure != 0 ? failure : ECHILD);
        return std::nullopt;
    }
    return pid;
}

std::optional<RunOutput> ProcProcessControl::RunWithOutput(const std::string& path,
                                                           const std::vector<std::string>& args,
                                                           std::uint32_t timeoutMs, std::string& error) {
    if (path.empty() || path.front() != '/') {
        error = "not an absolute path: " + path;
        return std::nullopt;
    }
    UniqueFd readEnd;
    UniqueFd writeEnd;
    if (!MakePipe(readEnd, writeEnd, error)) return std::nullopt;
    pid_t pid = 0;
    const int rc =
        Spawn(pid, path, args, {StreamTarget::Null(), StreamTarget::To(writeEnd.Get()), StreamTarget::Null()});
    // Closing the parent's copy lets the read loop see end of file once the child and whatever
    // inherited its output have closed theirs.
    writeEnd.Reset();
    if (rc != 0) {
        error = path + ": " + std::strerror(rc);
        return std::nullopt;
    }
    RunOutput result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The deadline is checked before every poll, so output that keeps coming cannot stretch
        // the run past it.
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd watch{readEnd.Get(), POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A poll error other than an interrupt stops reading without counting as a timeout; the
        // child is still waited for below.
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char chunk[4096];
        const ssize_t n = ::read(readEnd.Get(), chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(chunk, static_cast<std::size_t>(n));
    }
    // A child still running at the deadline is killed, then reaped below in every case.
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    if (WaitChild(pid, status) != pid) {
        error = path + ": cannot be waited for";
        return std::nullopt;
    }
    if (timedOut) {
        error = path + ": still running after " + std::to_string(timeoutMs) + " ms";
        return std::nullopt;
    }
    const std::optional<int> code = ExitCodeOf(status);
    if (!code) {
        error = path + ": ended without an exit code";
        return std::nullopt;
    }
    result.exitCode = *code;
    return result;
}

// One shared instance, built on first use with the default proc root.
ProcessControl& SystemProcessControl() {
    static ProcProcessControl control;
    return control;
}

}  // namespace platform
