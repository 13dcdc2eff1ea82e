#include "platform/process/ProcProcessControl.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

extern char** environ;

namespace platform {
namespace {

constexpr const char* kDeletedSuffix = " (deleted)";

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

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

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

}  // namespace

ProcProcessControl::ProcProcessControl(std::string procRoot) : procRoot_(std::move(procRoot)) {}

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

std::optional<ProcessHandle> ProcProcessControl::OpenForQuery(int pid, int& error) {
    if (pid <= 0) {
        error = ESRCH;
        return std::nullopt;
    }
    const std::string path = procRoot_ + "/" + std::to_string(pid);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    return ProcessHandle(pid, fd);
}

std::optional<int> ProcProcessControl::Start(const std::string& path, const std::vector<std::string>& args,
                                             std::string& error, StandardIo io) {
    if (path.empty() || path.front() != '/') {
        error = "not an absolute path: " + path;
        return std::nullopt;
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (io == StandardIo::Null) {
        ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // The program starts with no signal blocked, whatever this thread blocks.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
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
    while (std::getline(in, entry, '\0')) {
        const std::size_t equals = entry.find('=');
        if (equals != std::string::npos) {
            values.emplace(entry.substr(0, equals), entry.substr(equals + 1));
        }
    }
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
    pid_t rc = 0;
    do {
        rc = ::waitpid(pid, &status, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc != pid) {
        return std::nullopt;
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return std::nullopt;
}

bool ProcProcessControl::Kill(int pid) {
    return pid > 0 && ::kill(pid, SIGKILL) == 0;
}

ProcessControl& SystemProcessControl() {
    static ProcProcessControl control;
    return control;
}

}  // namespace platform
