#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/channel/LocalChannel.h"
#include "platform/files/UniqueFd.h"
#include "service/core/StdioChannel.h"
#include "service/core/testing/CrossedPipes.h"

extern char** environ;

namespace KX_MT_Service::core_testing {

// Generous: the bound only keeps a hung service from hanging the test, on
// however busy a machine.
inline constexpr auto kQuitLimit = std::chrono::seconds(30);

struct ConsoleOptions {
    std::string program;
    std::vector<std::string> args;  // after the program's name
    // Variables set (or replaced) in the child's environment.
    std::map<std::string, std::string> environment;
    std::string stderrPath = "/dev/null";
    // Starts the child with standard input and output closed.
    bool closeStandardStreams = false;
};

// `program` on the simulated frames of `scenario`, with its files under `base`:
// the program folder "program/", the runtime dir "run", the registry, the
// virtual digitizer's log "digitizer.log" and standard error "stderr.txt".
// Makes the folders of SimulatedConsoleOptions under `base`, the runtime dir
// private as the service demands.
inline void MakeSimulatedConsoleFolders(const std::string& base) {
    std::filesystem::create_directories(base + "program/");
    std::filesystem::create_directories(base + "run");
    std::filesystem::permissions(base + "run", std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

// `config` with the service's log switched on.
inline std::string WithLogOn(std::string config) {
    const std::string off = "<record_option log=\"false\"";
    const std::size_t at = config.find(off);
    if (at != std::string::npos) config.replace(at, off.size(), "<record_option log=\"true\"");
    return config;
}

inline ConsoleOptions SimulatedConsoleOptions(const std::string& program, const std::string& base,
                                              const std::string& scenario) {
    ConsoleOptions options;
    options.program = program;
    options.environment = {{"KORVEX_PROGRAM_DIR", base + "program/"},
                           {"KORVEX_RUNTIME_DIR", base + "run"},
                           {"KORVEX_REGISTRY", base + "registry.xml"},
                           {"KORVEX_USER_CONFIG", ""},
                           {"XDG_CONFIG_HOME", base + "config"},
                           {"XDG_STATE_HOME", base + "state"},
                           {"KORVEX_SIM_FRAMES", scenario},
                           {"KORVEX_DIGITIZER_LOG", base + "digitizer.log"},
                           {"DISPLAY", ""}};
    options.stderrPath = base + "stderr.txt";
    return options;
}

// Where the service of SimulatedConsoleOptions(…, base, …) logs: the user's
// log folder in its state folder, with a trailing '/'.
inline std::string SimulatedLogFolder(const std::string& base) { return base + "state/korvex/log/"; }

// The service program as a child process whose standard input and output are
// pipes of the test. The child is killed and reaped when the object goes.
class ConsoleProcess {
public:
    explicit ConsoleProcess(const ConsoleOptions& options) {
        CrossedPipes pipes;
        if (!pipes.Open()) {
            return;
        }
        const platform::UniqueFd childIn = std::move(pipes.serviceIn);
        const platform::UniqueFd childOut = std::move(pipes.serviceOut);
        input_ = std::move(pipes.peerOut);
        output_ = std::move(pipes.peerIn);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (options.closeStandardStreams) {
            posix_spawn_file_actions_addclose(&actions, 0);
            posix_spawn_file_actions_addclose(&actions, 1);
        } else {
            posix_spawn_file_actions_adddup2(&actions, childIn.Get(), 0);
            posix_spawn_file_actions_adddup2(&actions, childOut.Get(), 1);
        }
        posix_spawn_file_actions_addopen(&actions, 2, options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);

        std::vector<std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            const std::string name = text.substr(0, text.find('='));
            if (options.environment.count(name) == 0) {
                variables.push_back(text);
            }
        }
        for (const auto& [name, value] : options.environment) {
            variables.push_back(name + "=" + value);
        }
        std::vector<char*> envp;
        for (std::string& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        std::vector<std::string> words{options.program};
        words.insert(words.end(), options.args.begin(), options.args.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, options.program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        link_ = StdioChannel::Create(output_.Get(), input_.Get());
    }

    ~ConsoleProcess() {
        if (pid_ > 0 && !exitStatus_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    ConsoleProcess(const ConsoleProcess&) = delete;
    ConsoleProcess& operator=(const ConsoleProcess&) = delete;

    bool Started() const { return pid_ > 0 && link_ != nullptr; }
    pid_t Pid() const { return pid_; }

    bool Send(const std::vector<std::uint8_t>& message) { return link_->Send(message.data(), message.size()); }

    // The next message from the child, or nothing within the time (generous:
    // a busy machine may take long to start the child).
    std::optional<std::vector<std::uint8_t>> Receive(int timeoutMs = 30000) {
        std::vector<std::uint8_t> buffer(8192);
        const platform::ReadResult result = link_->Read(buffer.data(), buffer.size(), timeoutMs);
        if (result.status != platform::ReadStatus::Message) {
            return std::nullopt;
        }
        buffer.resize(result.length);
        return buffer;
    }

    // The next message named `name`; other messages on the way (a frame's
    // description, say) are passed over. Nothing when none comes within the
    // time Receive waits.
    std::optional<std::vector<std::uint8_t>> ReceiveNamed(const std::string& name) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto message = Receive(1000);
            if (message && std::string(reinterpret_cast<const char*>(message->data()),
                                       ::strnlen(reinterpret_cast<const char*>(message->data()), message->size())) ==
                               name) {
                return message;
            }
        }
        return std::nullopt;
    }

    // Ends the child's standard input, as a panel that goes away would.
    void CloseInput() { input_.Reset(); }

    // The exit status once the child has ended within the time.
    std::optional<int> WaitExit(std::chrono::milliseconds limit) {
        if (exitStatus_) {
            return exitStatus_;
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return exitStatus_;
            }
            if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

private:
    pid_t pid_ = -1;
    platform::UniqueFd input_;
    platform::UniqueFd output_;
    std::unique_ptr<StdioChannel> link_;
    std::optional<int> exitStatus_;
};

}  // namespace KX_MT_Service::core_testing
