/*
 * Reports child state with a non-blocking waitpid. Once a child is collected, waitpid cannot
 * report it again, so its end is kept in ended_ under the lock. Later reads return that kept end
 * until Release forgets it. ExitCode folds a state into one number. Start and Terminate go
 * straight to the process control.
 */
#include "platform/input/ChildProcessControl.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "platform/process/ProcessControl.h"

namespace platform {

std::string ChildStatus::Text() const {
    switch (kind) {
        case Kind::Running:
            return "running";
        case Kind::Exited:
            return "exit status " + std::to_string(value);
        case Kind::Signalled:
            break;
    }
    // Signals without an abbreviation, such as real-time ones, yield null here and are shown by
    // number.
    const char* name = ::sigabbrev_np(value);
    return "killed by signal " + (name != nullptr ? std::string("SIG") + name : std::to_string(value));
}

std::optional<int> ChildProcessControl::ExitCode(int pid, int& error) {
    const auto status = Status(pid, error);
    if (!status) return std::nullopt;
    switch (status->kind) {
        case ChildStatus::Kind::Running:
            return kStillActive;
        case ChildStatus::Kind::Exited:
            return status->value;
        case ChildStatus::Kind::Signalled:
            break;
    }
    // SIGKILL (9) gives 137, the same as exit status 137; only Status tells the two apart.
    return 128 + status->value;
}

std::optional<int> PosixChildProcessControl::Start(const std::string& path, const std::vector<std::string>& args,
                                                   std::string& error, StandardIo io) {
    return processes_.Start(path, args, error, io);
}

std::optional<ChildStatus> PosixChildProcessControl::Status(int pid, int& error) {
    std::lock_guard<std::mutex> guard(lock_);
    // A collected child must be answered from here, since waitpid would now fail for its pid.
    if (auto it = ended_.find(pid); it != ended_.end()) {
        return it->second;
    }
    int status = 0;
    pid_t rc = 0;
    do {
        // WNOHANG returns 0 while the child runs; only EINTR is retried.
        rc = ::waitpid(pid, &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        error = errno;
        return std::nullopt;
    }
    if (rc == 0) {
        return ChildStatus{};
    }
    // Without WUNTRACED, waitpid reports only exits and terminations, so anything not exited was
    // signalled.
    const ChildStatus ended =
        WIFEXITED(status) ? ChildStatus::Exited(WEXITSTATUS(status)) : ChildStatus::Signalled(WTERMSIG(status));
    ended_[pid] = ended;
    return ended;
}

bool PosixChildProcessControl::Terminate(int pid) {
    return processes_.Kill(pid);
}

void PosixChildProcessControl::Release(int pid) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Already collected: forgetting it is all that is left.
        if (ended_.erase(pid) != 0) {
            return;
        }
    }
    int error = 0;
    // Status takes the lock itself, so it is called with the lock released. A still-running child
    // stays uncollected.
    if (auto status = Status(pid, error); status && status->kind != ChildStatus::Kind::Running) {
        std::lock_guard<std::mutex> guard(lock_);
        ended_.erase(pid);
    }
}

}  // namespace platform
