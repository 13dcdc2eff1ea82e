#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class ProcessControl;

enum class ServiceState {
    Stopped,
    StartPending,
    StopPending,
    Running,
    ContinuePending,
    PausePending,
    Paused,
};

struct ServiceStatus {
    ServiceState state = ServiceState::Stopped;
    // How long the pending change may take before it counts as stuck.
    std::uint32_t waitHintMs = 0;
    // Advances while a pending change makes progress.
    std::uint32_t checkPoint = 0;
};

// The system's services, by name. Start and Stop ask for the change; a
// service may still pass through its pending states afterwards.
class ServiceControl {
public:
    virtual ~ServiceControl() = default;

    // Nothing, with `error` filled, when the service or the service manager is missing.
    virtual std::optional<ServiceStatus> Query(const std::string& name, std::string& error) = 0;
    virtual bool Start(const std::string& name, std::string& error) = 0;
    virtual bool Stop(const std::string& name, std::string& error) = 0;
    // The running services that depend on `name` and must stop before it.
    virtual std::optional<std::vector<std::string>> ActiveDependents(const std::string& name, std::string& error) = 0;
};

// systemd through the `systemctl` at `systemctlPath`; a service "name" is the
// unit "name.service".
std::unique_ptr<ServiceControl> MakeSystemctlServiceControl(const std::string& systemctlPath, ProcessControl& processes);

// The systemctl found in an absolute folder of PATH; without one every query
// fails, as for a missing service.
std::unique_ptr<ServiceControl> MakeSystemServiceControl(ProcessControl& processes);

}  // namespace platform
