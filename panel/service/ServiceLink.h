#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/input/ChildProcessControl.h"

namespace KX_MT_Service {

// Why a launch of the service failed, as the launch found it.
struct LaunchFailure {
    // The program file is not there (nor a folder on its way).
    bool programMissing = false;
    // What failed, one line without its line end.
    std::string reason;
};

// The service process and its control channels as the panel's core drives
// them (CConsole is the real one).
class ServiceLink {
public:
    // Each launch that starts a process takes the next number, from 1. What
    // the service of a launch says reaches the core with its launch's number,
    // so that nothing a service of an ended launch said counts for a later one.
    using LaunchId = std::uint64_t;

    virtual ~ServiceLink() = default;

    // 1 when the service runs (started now, or kept), 0 on failure.
    virtual int Launch(const std::string& path) = 0;
    // The number of the last launch that started a process; 0 before the first.
    virtual LaunchId LaunchNumber() const = 0;
    // Why the last Launch returned 0.
    virtual LaunchFailure LastLaunchFailure() const = 0;
    // Queues one command. Until the service has connected, commands wait in
    // order; with no service they are dropped with a log line.
    virtual void Send(std::span<const std::uint8_t> message) = 0;
    // Stops the reader, ends the process and closes the channels; never
    // waits without limit. False when the process could not be signalled.
    virtual bool Terminate() = 0;
    virtual bool HasProcess() const = 0;
    // Where the process stands; nothing with no process, or when that cannot be read.
    virtual std::optional<platform::ChildStatus> ProcessStatus() = 0;
    // False for no process, one that has ended, or one whose state cannot be read.
    bool IsProcessStillRunning() {
        const auto status = ProcessStatus();
        return status && status->kind == platform::ChildStatus::Kind::Running;
    }
    // Waits up to `ms` of the clock for the process to end; true when it has.
    virtual bool WaitForExit(std::uint32_t ms) = 0;
};

}  // namespace KX_MT_Service
