#include "diagtool/control/ServiceWaits.h"

#include <algorithm>

namespace scopewell {

namespace {

using platform::ServiceState;
using platform::ServiceStatus;

constexpr std::uint64_t kStopLimitMs = 30000;

// A tenth of the wait hint, held to 1..10 s, so that a missing or huge hint
// neither spins nor sleeps past the limits.
std::uint32_t PollSleepMs(const ServiceStatus& status) {
    return std::clamp<std::uint32_t>(status.waitHintMs / 10, 1000, 10000);
}

// Waits while the service stays in `pending`; gives up when the check point
// has not advanced for longer than the wait hint. False on a failed query or
// when it gave up.
bool WaitWhilePending(platform::ServiceControl& services, platform::Clock& clock, const std::string& name,
                      ServiceState pending, ServiceStatus& status, std::string& error) {
    std::uint64_t since = clock.NowMs();
    std::uint32_t checkPoint = status.checkPoint;
    while (status.state == pending) {
        clock.SleepMs(PollSleepMs(status));
        const auto next = services.Query(name, error);
        if (!next) return false;
        status = *next;
        if (status.checkPoint > checkPoint) {
            since = clock.NowMs();
            checkPoint = status.checkPoint;
        } else if (status.state == pending && clock.NowMs() - since > status.waitHintMs) {
            error = name + ": no progress within its wait hint";
            return false;
        }
    }
    return true;
}

// Waits for the service to stop until `deadline` on the clock.
bool WaitStopped(platform::ServiceControl& services, platform::Clock& clock, const std::string& name,
                 ServiceStatus status, std::uint64_t deadline, std::string& error) {
    while (status.state != ServiceState::Stopped) {
        if (clock.NowMs() > deadline) {
            error = name + ": not stopped within 30 s";
            return false;
        }
        clock.SleepMs(PollSleepMs(status));
        const auto next = services.Query(name, error);
        if (!next) return false;
        status = *next;
    }
    return true;
}

}  // namespace

bool StartServiceAndWait(platform::ServiceControl& services, platform::Clock& clock, const std::string& name,
                         std::string& error) {
    auto status = services.Query(name, error);
    if (!status) return false;
    if (status->state != ServiceState::Stopped && status->state != ServiceState::StopPending) return true;
    if (!WaitWhilePending(services, clock, name, ServiceState::StopPending, *status, error)) return false;
    if (!services.Start(name, error)) return false;
    status = services.Query(name, error);
    if (!status) return false;
    WaitWhilePending(services, clock, name, ServiceState::StartPending, *status, error);
    if (status->state != ServiceState::Running && error.empty()) error = name + ": not running after the start";
    return status->state == ServiceState::Running;
}

bool StopServiceAndWait(platform::ServiceControl& services, platform::Clock& clock, const std::string& name,
                        std::string& error) {
    const std::uint64_t deadline = clock.NowMs() + kStopLimitMs;
    auto status = services.Query(name, error);
    if (!status) return false;
    if (status->state == ServiceState::Stopped) return true;
    if (status->state == ServiceState::StopPending) return WaitStopped(services, clock, name, *status, deadline, error);

    // Dependents first; a dependent that will not stop ends this step, never the stop.
    if (const auto dependents = services.ActiveDependents(name, error)) {
        const std::uint64_t dependentsDeadline = clock.NowMs() + kStopLimitMs;
        for (const std::string& dependent : *dependents) {
            std::string ignored;
            if (!services.Stop(dependent, ignored)) break;
            const auto state = services.Query(dependent, ignored);
            if (!state || !WaitStopped(services, clock, dependent, *state, dependentsDeadline, ignored)) break;
        }
    }
    if (!services.Stop(name, error)) return false;
    status = services.Query(name, error);
    if (!status) return false;
    return WaitStopped(services, clock, name, *status, deadline, error);
}

}  // namespace scopewell
