#pragma once

#include <map>

#include "platform/process/ProcessControl.h"

namespace platform {

// Scripted processes for tests; started programs are recorded, not run.
class FakeProcessControl final : public ProcessControl {
public:
    struct Process {
        Process(std::string path = {}, bool canOpen = true, unsigned owner = 1000,
                std::map<std::string, std::string> variables = {})
            : imagePath(std::move(path)), openable(canOpen), uid(owner), environment(std::move(variables)) {}

        std::string imagePath;
        bool openable;
        unsigned uid;
        std::map<std::string, std::string> environment;
    };
    struct Started {
        std::string path;
        std::vector<std::string> args;
    };

    std::map<int, Process> processes;
    bool listReadable = true;
    std::vector<Started> started;
    std::vector<int> killed;
    int nextPid = 5000;

    std::optional<std::vector<ProcessEntry>> ListProcesses() override {
        if (!listReadable) {
            return std::nullopt;
        }
        std::vector<ProcessEntry> entries;
        for (const auto& [pid, process] : processes) {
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
    std::optional<ProcessHandle> OpenForQuery(int pid, int& error) override {
        auto it = processes.find(pid);
        if (it == processes.end() || !it->second.openable) {
            error = it == processes.end() ? 3 : 13;
            return std::nullopt;
        }
        return ProcessHandle(pid, -1);
    }
    std::optional<int> Start(const std::string& path, const std::vector<std::string>& args, std::string&,
                             StandardIo = StandardIo::Inherit) override {
        started.push_back({path, args});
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
        return 0;
    }
    bool Kill(int pid) override {
        killed.push_back(pid);
        return processes.erase(pid) != 0;
    }
};

}  // namespace platform
