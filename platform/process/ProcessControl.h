#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What a program run to its end printed and returned.
struct RunOutput {
    int exitCode = 0;      // 128 + the signal when a signal ended it
    std::string output;    // its standard output
};

// What a file is, whatever path reaches it: its device and inode.
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` leads to; nothing when there is none.
std::optional<FileIdentity> IdentityOfFile(const std::string& path);

struct ProcessEntry {
    int pid = 0;
    std::string exeName;  // file name of the executable, no folder

    bool operator==(const ProcessEntry&) const = default;
};

// What a started program's standard input and output are.
enum class StandardIo {
    Inherit,  // this process's own
    Null,     // the null device (standard error stays this process's)
};

// An open process for reading its details; closes itself.
class ProcessHandle {
public:
    ProcessHandle() = default;
    ProcessHandle(int pid, int fd) : pid_(pid), fd_(fd) {}
    ~ProcessHandle();
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    int Pid() const { return pid_; }
    bool IsOpen() const { return pid_ > 0; }

private:
    int pid_ = 0;
    int fd_ = -1;
};

// Processes of the machine: names and paths, starting, waiting and ending.
class ProcessControl {
public:
    virtual ~ProcessControl() = default;

    // Every running process; nothing when the process list cannot be read.
    virtual std::optional<std::vector<ProcessEntry>> ListProcesses() = 0;
    // The full path of the process's executable; nothing when it cannot be read.
    virtual std::optional<std::string> ImagePath(int pid) = 0;
    // What the process's executable is, also when its path has gone or was
    // reached through links; nothing when it cannot be read (another user's
    // process).
    virtual std::optional<FileIdentity> ImageIdentity(int pid) = 0;
    // Opens the process for reading its details; on failure `error` holds errno.
    virtual std::optional<ProcessHandle> OpenForQuery(int pid, int& error) = 0;

    // Starts the program at the absolute `path` with `args` after its own name;
    // never through a shell. The new pid, or nothing with `error` filled.
    virtual std::optional<int> Start(const std::string& path, const std::vector<std::string>& args,
                                     std::string& error, StandardIo io = StandardIo::Inherit) = 0;
    // The user the process runs as; nothing when it cannot be read.
    virtual std::optional<unsigned> OwnerUid(int pid) = 0;
    // The process's environment; nothing when it cannot be read (another
    // user's process).
    virtual std::optional<std::map<std::string, std::string>> Environment(int pid) = 0;
    // Waits for a started process to end: its exit code, 128 + the signal that
    // ended it, or nothing when it cannot be waited for.
    virtual std::optional<int> Wait(int pid) = 0;
    // Ends the process at once; false when it cannot be signalled. Processes
    // of other users are never signalled.
    virtual bool Kill(int pid) = 0;

    // Waits up to `timeoutMs` for any process of this user (a child or not) to
    // end: true when it has ended or is gone, false when it still runs, nothing
    // when it cannot be watched.
    virtual std::optional<bool> WaitForExit(int pid, std::uint32_t timeoutMs) = 0;
    // Starts the program at the absolute `path` in a session of its own, with
    // null standard streams and in `workingFolder` (the current one when
    // empty); it is nobody's child afterwards, so nobody waits for it. The pid,
    // or nothing with `error` filled.
    virtual std::optional<int> StartDetached(const std::string& path, const std::vector<std::string>& args,
                                             const std::string& workingFolder, std::string& error) = 0;
    // Runs the program at the absolute `path` to its end and collects its
    // standard output (its standard error goes nowhere). A program still
    // running after `timeoutMs` is killed; nothing with `error` filled then and
    // when it cannot be started.
    virtual std::optional<RunOutput> RunWithOutput(const std::string& path, const std::vector<std::string>& args,
                                                   std::uint32_t timeoutMs, std::string& error) = 0;
};

// The executable name that a process list shows for the file at `path`.
std::string ExeNameOfPath(const std::string& path);

// Whether `a` and `b` name one program file: the same file where both lead
// to one, else the same path once both are in NormalPath's form (a program
// whose file was replaced since it started).
bool SameProgramFile(const std::string& a, const std::string& b);

// The processes of this user (its effective uid) that run the program file
// at `path`: its executable is that file (IdentityOfFile), however the path
// to it is spelt, or its path is `path` in NormalPath's form. Another user's
// process never matches, also for root, nor one whose owner cannot be read.
// Empty when the list cannot be read.
std::vector<int> ProcessesRunning(ProcessControl& processes, const std::string& path);

// Processes through /proc, posix_spawn, waitpid and kill.
ProcessControl& SystemProcessControl();

}  // namespace platform
