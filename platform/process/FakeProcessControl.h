/*
 * Stands in for the system's process control in tests. A test fills `processes` with scripted pids
 * and sets flags, and every call reads or changes that map instead of touching real processes.
 * Starts add a process under nextPid and record the call in `started`, kills record in `killed`,
 * and RunWithOutput records in `runs` and answers from `outputs`. Waiting, killing and awaiting an
 * exit remove the entry, so later lookups of that pid find nothing.
 */
#pragma once

#include <unistd.h>

#include <map>

#include "platform/process/ProcessControl.h"

namespace platform {

// Scripted processes for tests; started programs are recorded, not run.
class FakeProcessControl final : public ProcessControl {
public:
    struct Process {
        // A process of the user the test runs as unless `owner` says otherwise.
        Process(std::string path = {}, bool canOpen = true, unsigned owner = ::geteuid(),
                std::map<std::string, std::string> variables = {})
            : imagePath(std::move(path)), openable(canOpen), uid(owner), environment(std::move(variables)) {}

        std::string imagePath;
        bool openable;
        unsigned uid;
        std::map<std::string, std::string> environment;
        // Ends by itself when waited for with WaitForExit.
        bool endsWhenAwaited = true;
        // When false, Kill refuses this process and leaves it listed.
        bool killable = true;
    };
    struct Started {
        std::string path;
        std::vector<std::string> args;
        bool detached = false;
        std::string workingFolder;
    };

    std::map<int, Process> processes;
    // When false, ListProcesses gives nothing, as if the process list could not be read.
    bool listReadable = true;
    std::vector<Started> started;
    std::vector<int> killed;
    // The pid the next Start or StartDetached gives out; each call raises it by one.
    int nextPid = 5000;
    // Makes both starts fail with a message and record nothing.
    bool startFails = false;
    // Answers of RunWithOutput by the program's path; a missing one fails to start.
    std::map<std::string, RunOutput> outputs;
    std::vector<Started> runs;

    std::optional<std::vector<ProcessEntry>> ListProcesses() override {
        if (!listReadable) {
            return std::nullopt;
        }
        std::vector<ProcessEntry> entries;
        for (const auto& [pid, process] : processes) {
            // Names come from the image path through ExeNameOfPath, listed in pid order since the
            // map is ordered.
            entries.push_back({pid, ExeNameOfPath(process.imagePath)});
        }
        return entries;
    }
    std::optional<std::string> ImagePath(int pid) override {
        auto it = processes.find(pid);
        if (it == processes.end()) {
            return std::nullopt;
        }
        return it->second.imagePath;
    }
    // The file at the image path, when there is one.
    std::optional<FileIdentity> ImageIdentity(int pid) override {
        auto it = processes.find(pid);
        if (it == processes.end()) {
            return std::nullopt;
        }
        return IdentityOfFile(it->second.imagePath);
    }
    std::optional<ProcessHandle> OpenForQuery(int pid, int& error) override {
        auto it = processes.find(pid);
        if (it == processes.end() || !it->second.openable) {
            // A missing pid and a pid marked not openable get different error numbers; the handle
            // returned otherwise carries no descriptor (-1).
            error = it == processes.end() ? 3 : 13;
            return std::nullopt;
        }
        return ProcessHandle(pid, -1);
    }
    std::optional<int> Start(const std::string& path, const std::vector<std::string>& args, std::string& error,
                             StandardIo = StandardIo::Inherit) override {
        if (startFails) {
            error = path + ": cannot be started";
            return std::nullopt;
        }
        started.push_back({path, args, false, {}});
        // The new process has the default traits: openable, killable, owned by the test's user,
        // with an empty environment.
        processes[nextPid] = Process{path};
        return nextPid++;
    }
    std::optional<unsigned> OwnerUid(int pid) override {
        auto it = processes.find(pid);
        if (it == processes.end()) {
            return std::nullopt;
        }
        return it->second.uid;
    }
    std::optional<std::map<std::string, std::string>> Environment(int pid) override {
        auto it = processes.find(pid);
        if (it == processes.end()) {
            return std::nullopt;
        }
        return it->second.environment;
    }
    std::optional<int> Wait(int pid) override {
        if (processes.erase(pid) == 0) {
            return std::nullopt;
        }
        // Any listed pid waits as a zero exit code and stops being listed; an unlisted pid gives
        // nothing.
        return 0;
    }
    bool Kill(int pid) override {
        auto it = processes.find(pid);
        if (it == processes.end() || !it->second.killable) {
            return false;
        }
        killed.push_back(pid);
        processes.erase(it);
        return true;
    }
    std::optional<bool> WaitForExit(int pid, std::uint32_t) override {
        auto it = processes.find(pid);
        if (it == processes.end()) {
            // A pid no longer listed counts as already ended. One that will not end reports a
            // timeout and stays listed.
            return true;
        }
        if (!it->second.endsWhenAwaited) {
            return false;
        }
        processes.erase(it);
        return true;
    }
    std::optional<int> StartDetached(const std::string& path, const std::vector<std::string>& args,
                                     const std::string& workingFolder, std::string& error) override {
        if (startFails) {
            error = path + ": cannot be started";
            return std::nullopt;
        }
        started.push_back({path, args, true, workingFolder});
        processes[nextPid] = Process{path};
        return nextPid++;
    }
    std::optional<RunOutput> RunWithOutput(const std::string& path, const std::vector<std::string>& args,
                                           std::uint32_t, std::string& error) override {
        // The run is recorded before the lookup, so failed runs appear in `runs` too.
        runs.push_back({path, args, false, {}});
        auto it = outputs.find(path);
        if (it == outputs.end()) {
            error = path + ": not found";
            return std::nullopt;
        }
        return it->second;
    }
};

}  // namespace platform
