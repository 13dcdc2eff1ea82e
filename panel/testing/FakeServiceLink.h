#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "panel/service/ServiceLink.h"

namespace KX_MT_Service {

// The service as the core sees it: launches and commands are recorded; the
// test says whether the process runs.
class FakeServiceLink final : public ServiceLink {
public:
    std::vector<std::string> launches;
    std::vector<std::vector<std::uint8_t>> sent;
    // Each command's name with the number of the launch it went to.
    std::vector<std::pair<LaunchId, std::string>> commands;
    bool launchWorks = true;
    // What a launch that does not work reports.
    LaunchFailure failure{true, "cannot start the service: /opt/korvex/console: No such file or directory"};
    bool running = false;
    // How the process ended, once it is not running.
    platform::ChildStatus ended = platform::ChildStatus::Exited(0);
    bool statusReadable = true;
    bool exitsOnQuit = true;
    int terminations = 0;
    // Runs while the core waits for the service to end.
    std::function<void()> onWait;

    int Launch(const std::string& path) override {
        launches.push_back(path);
        running = launchWorks;
        if (launchWorks) ++launch;
        return launchWorks ? 1 : 0;
    }
    LaunchId LaunchNumber() const override { return launch; }
    LaunchFailure LastLaunchFailure() const override { return launchWorks ? LaunchFailure{} : failure; }
    void Send(std::span<const std::uint8_t> message) override {
        sent.emplace_back(message.begin(), message.end());
        commands.emplace_back(launch, Name(sent.back()));
        if (exitsOnQuit && Name(sent.back()) == "quit") running = false;
    }
    bool Terminate() override {
        ++terminations;
        running = false;
        launched = false;
        return true;
    }
    bool HasProcess() const override { return launched || running; }
    std::optional<platform::ChildStatus> ProcessStatus() override {
        if (!HasProcess() || !statusReadable) return std::nullopt;
        return running ? platform::ChildStatus{} : ended;
    }
    bool WaitForExit(std::uint32_t) override {
        if (onWait) onWait();
        return !running;
    }

    static std::string Name(const std::vector<std::uint8_t>& message) {
        return std::string(message.begin(), std::find(message.begin(), message.end(), 0));
    }
    // The names of the commands that went to launch `number`.
    std::vector<std::string> NamesIn(LaunchId number) const {
        std::vector<std::string> names;
        for (const auto& [to, name] : commands) {
            if (to == number) names.push_back(name);
        }
        return names;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const std::vector<std::uint8_t>& message : sent) names.push_back(Name(message));
        return names;
    }
    bool launched = false;
    // The number of the last launch that worked.
    LaunchId launch = 0;
};

}  // namespace KX_MT_Service
