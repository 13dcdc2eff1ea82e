#pragma once

#include "platform/input/ChildProcessControl.h"

namespace platform {

// Scripted children: started ones run until a test ends them or they are
// terminated.
class FakeChildProcessControl final : public ChildProcessControl {
public:
    struct Child {
        std::string path;
        int exitCode = kStillActive;
        // Set: the child was ended by this signal (exitCode is then not read).
        int signal = 0;
        bool terminable = true;
        bool readable = true;
    };

    std::map<int, Child> children;
    std::vector<std::string> startedPaths;
    std::vector<int> terminated;
    std::vector<int> released;
    bool startFails = false;
    // Why a start fails, after the path.
    std::string startError = "No such file or directory";
    int nextPid = 700;

    std::optional<int> Start(const std::string& path, const std::vector<std::string>&, std::string& error,
                             StandardIo = StandardIo::Inherit) override {
        if (startFails) {
            error = path + ": " + startError;
            return std::nullopt;
        }
        startedPaths.push_back(path);
        children[nextPid] = Child{path};
        return nextPid++;
    }
    std::optional<ChildStatus> Status(int pid, int& error) override {
        auto it = children.find(pid);
        if (it == children.end() || !it->second.readable) {
            error = 10;
            return std::nullopt;
        }
        const Child& child = it->second;
        if (child.signal != 0) return ChildStatus::Signalled(child.signal);
        if (child.exitCode == kStillActive) return ChildStatus{};
        return ChildStatus::Exited(child.exitCode);
    }
    bool Terminate(int pid) override {
        terminated.push_back(pid);
        auto it = children.find(pid);
        if (it == children.end() || !it->second.terminable) {
            return false;
        }
        it->second.exitCode = 1;
        return true;
    }
    void Release(int pid) override {
        released.push_back(pid);
        children.erase(pid);
    }
};

}  // namespace platform
