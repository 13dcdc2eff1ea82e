#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/ProcessControl.h"

namespace platform {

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
    // kStillActive while the child runs, else its exit code; nothing with
    // `error` (an errno value) when it cannot be read.
    virtual std::optional<int> ExitCode(int pid, int& error) = 0;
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
    std::optional<int> ExitCode(int pid, int& error) override;
    bool Terminate(int pid) override;
    void Release(int pid) override;

private:
    ProcessControl& processes_;
    std::mutex lock_;
    // Children already collected, with their exit codes.
    std::map<int, int> ended_;
};

}  // namespace platform
