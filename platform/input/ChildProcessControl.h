#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/ProcessControl.h"

namespace platform {

// Where a child stands: running, or ended with an exit status or by a signal.
struct ChildStatus {
    enum class Kind { Running, Exited, Signalled };

    Kind kind = Kind::Running;
    // The exit status, or the signal that ended it.
    int value = 0;

    static ChildStatus Exited(int status) { return {Kind::Exited, status}; }
    static ChildStatus Signalled(int signal) { return {Kind::Signalled, signal}; }
    bool operator==(const ChildStatus&) const = default;
    // "exit status 3", "killed by signal SIGSEGV" (or its number when it has no name), "running".
    std::string Text() const;
};

// Programs this process starts and ends itself, with the exit state a parent
// can read without blocking.
class ChildProcessControl {
public:
    // The exit code of a child that has not ended.
    static constexpr int kStillActive = 259;

    virtual ~ChildProcessControl() = default;
    // Starts the program at an absolute path with an argument vector, never
    // through a shell; the pid, or nothing with `error` filled.
    virtual std::optional<int> Start(const std::string& path, const std::vector<std::string>& args,
                                     std::string& error, StandardIo io = StandardIo::Inherit) = 0;
    // Where the child stands; nothing with `error` (an errno value) when it
    // cannot be read.
    virtual std::optional<ChildStatus> Status(int pid, int& error) = 0;
    // kStillActive while the child runs, else its exit code (128 + the signal
    // that ended it); nothing as Status.
    std::optional<int> ExitCode(int pid, int& error);
    // Ends the child at once; false when it cannot be signalled.
    virtual bool Terminate(int pid) = 0;
    // Forgets the child, collecting it when it has ended.
    virtual void Release(int pid) = 0;
};

// Children through process control and waitpid.
class PosixChildProcessControl final : public ChildProcessControl {
public:
    explicit PosixChildProcessControl(ProcessControl& processes) : processes_(processes) {}

    std::optional<int> Start(const std::string& path, const std::vector<std::string>& args,
                             std::string& error, StandardIo io = StandardIo::Inherit) override;
    std::optional<ChildStatus> Status(int pid, int& error) override;
    bool Terminate(int pid) override;
    void Release(int pid) override;

private:
    ProcessControl& processes_;
    std::mutex lock_;
    // Children already collected, with how they ended.
    std::map<int, ChildStatus> ended_;
};

}  // namespace platform
