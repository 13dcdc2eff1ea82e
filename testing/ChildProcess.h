#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct ChildOptions {
    std::string program;
    std::vector<std::string> args;  // after the program's name
    // Variables set (or replaced) in the child's environment.
    std::map<std::string, std::string> environment;
    std::string stderrPath = "/dev/null";
    // The folder the child starts in (after standard error is opened); the test's own when empty.
    std::string workingFolder = "";
    // Starts the child as the leader of a process group of its own, as a
    // shell starts a command in the foreground of a terminal.
    bool ownProcessGroup = false;
};

// A program run as a child whose standard input and output are pipes of the
// test. The child is killed and reaped when the object goes.
class ChildProcess {
public:
    explicit ChildProcess(const ChildOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    bool WriteInput(std::string_view text);
    // Ends the child's standard input.
    void CloseInput();
    // Reads the standard output until what was read ends with `tail`, the
    // child closes it, or the time is up; returns everything read so far.
    std::string ReadOutputUntil(std::string_view tail, std::chrono::milliseconds limit);
    // Reads the standard output until the child closes it or the time is up.
    std::string ReadOutputToEnd(std::chrono::milliseconds limit) { return ReadOutputUntil({}, limit); }

    // The exit status once the child has ended within the time: its exit code,
    // or 128 + the signal that ended it.
    std::optional<int> WaitExit(std::chrono::milliseconds limit);

private:
    // Whether the child has ended, without waiting.
    bool Exited();

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    bool outputClosed_ = false;
    std::string read_;
    std::optional<int> exitStatus_;
};

}  // namespace testing_support
