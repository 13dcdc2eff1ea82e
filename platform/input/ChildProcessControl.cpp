#include "platform/input/ChildProcessControl.h"

#include <sys/wait.h>

#include <cerrno>

#include "platform/process/ProcessControl.h"

namespace platform {

std::optional<int> PosixChildProcessControl::Start(const std::string& path, const std::vector<std::string>& args,
                                                   std::string& error, StandardIo io) {
    return processes_.Start(path, args, error, io);
}

std::optional<int> PosixChildProcessControl::ExitCode(int pid, int& error) {
    std::lock_guard<std::mutex> guard(lock_);
    if (auto it = ended_.find(pid); it != ended_.end()) {
        return it->second;
    }
    int status = 0;
    pid_t rc = 0;
    do {
        rc = ::waitpid(pid, &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        error = errno;
        return std::nullopt;
    }
    if (rc == 0) {
        return kStillActive;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ended_[pid] = code;
    return code;
}

bool PosixChildProcessControl::Terminate(int pid) {
    return processes_.Kill(pid);
}

void PosixChildProcessControl::Release(int pid) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (ended_.erase(pid) != 0) {
            return;
        }
    }
    int error = 0;
    if (auto code = ExitCode(pid, error); code && *code != kStillActive) {
        std::lock_guard<std::mutex> guard(lock_);
        ended_.erase(pid);
    }
}

}  // namespace platform
