/*
 * Starts a program through posix_spawn with its standard input and output on pipes the test holds,
 * its standard error sent to a file, and the test's environment with overrides. Writes retry until
 * every byte is taken. Reads poll against a deadline and add to one buffer, so each call returns
 * all output since the start. The exit status is collected with non-blocking waitpid, and the
 * destructor kills and reaps a child that has not been seen to end.
 */
#include "testing/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace testing_support {

ChildProcess::ChildProcess(const ChildOptions& options) {
    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    // Both pipes are close-on-exec, so the child keeps only the ends that dup2 places on
    // descriptors 0 and 1.
    if (::pipe2(toChild, O_CLOEXEC) != 0) return;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        // The first pipe is closed when the second fails, so nothing leaks, and pid_ stays -1, so
        // Started() is false.
        return;
    }
    // The parent keeps the write end of the child's input and the read end of its output.
    input_ = toChild[1];
    output_ = fromChild[0];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in order, so a relative stderrPath is opened from the test's folder, before
    // the chdir.
    if (!options.workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());

    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        // Skips each inherited variable whose name is overridden, so the child sees one value for
        // it: with HOME in environment, the inherited HOME is dropped and the override is appended
        // below.
        if (options.environment.count(text.substr(0, text.find('='))) == 0) variables.push_back(text);
    }
    for (const auto& [name, value] : options.environment) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    // envp and argv point into variables and words, which must stay alive until posix_spawn
    // returns.
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    std::vector<std::string> words{options.program};
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A test run started in the background of a shell ignores Ctrl-C's signals, and a child would inherit
    // that: the programs under test get them as a terminal gives them.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (options.ownProcessGroup) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);
    // A failed spawn leaves pid_ at -1, so WaitExit and the destructor leave it alone.
    if (posix_spawn(&pid_, options.program.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
}

ChildProcess::~ChildProcess() {
    // Only a child not yet reaped is killed, because once Exited has a status the pid may already
    // belong to another process.
    if (pid_ > 0 && !exitStatus_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
}

bool ChildProcess::WriteInput(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(input_, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        // A zero or failed write, such as when the child has closed its input, ends with false; a
        // partial write only advances the view.
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void ChildProcess::CloseInput() {
    if (input_ >= 0) ::close(input_);
    // Setting -1 keeps a second call or the destructor from closing the descriptor again.
    input_ = -1;
}

std::string ChildProcess::ReadOutputUntil(std::string_view tail, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // An empty tail never ends the loop, so the loop runs until end of file or the deadline.
    while (!outputClosed_ && (tail.empty() || !std::string_view(read_).ends_with(tail))) {
        // The remaining time is worked out again on each pass, so all the polls together stay
        // within limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{output_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        char buffer[4096];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 is end of file, and outputClosed_ makes later calls return the buffer at
        // once.
        if (got <= 0) {
            outputClosed_ = true;
            break;
        }
        // read_ is never cleared, so both the tail check and the result cover all output so far.
        read_.append(buffer, static_cast<std::size_t>(got));
    }
    return read_;
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Exited()) {
        if (pid_ <= 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // Polls every 2 ms instead of blocking in waitpid, so the deadline holds.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return exitStatus_;
}

bool ChildProcess::Exited() {
    if (exitStatus_) return true;
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    // A child ended by SIGKILL (9) gives 128 + 9 = 137.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

}  // namespace testing_support
