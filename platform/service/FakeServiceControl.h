/*
 * Simulates a service manager for tests over a map of scripted services keyed by name, with time
 * taken from an injected Clock that must outlive this object, since only a reference is kept.
 * Start and Stop record a pending change through Begin, and Query, Start, Stop and the dependents
 * lookup call Settle on the services they read, so a state only moves to its target when the fake
 * is asked after the scripted time has passed. Every public call appends its verb and name to
 * calls, so tests can check the order of requests.
 */
#pragma once

#include <map>
#include <optional>

#include "platform/clock/Clock.h"
#include "platform/service/ServiceControl.h"

namespace platform {

// Scripted services for tests: a start or stop passes through its pending
// state for the scripted time of the clock, advancing the check point on the
// way unless the service is stuck.
class FakeServiceControl final : public ServiceControl {
public:
    // One scripted service; tests set the fields directly before use, and the fake rewrites the
    // state and pending fields as changes begin and settle.
    struct Service {
        ServiceState state = ServiceState::Stopped;
        std::uint32_t waitHintMs = 0;
        // Milliseconds a start spends in StartPending; 0 makes Start go straight to Running
        // without a pending phase.
        std::uint64_t startTakesMs = 0;
        std::uint64_t stopTakesMs = 0;
        bool stuck = false;  // the check point never advances
        bool startRefused = false;
        bool stopRefused = false;
        std::vector<std::string> dependents;
        // While a change asked for here is pending: when it began, how long it
        // takes and the state it ends in. A service scripted as pending stays so.
        std::uint64_t pendingSinceMs = 0;
        // Empty until Begin runs, so a service scripted as pending without a start or stop keeps
        // that state because Settle skips it.
        std::optional<std::uint64_t> pendingTakesMs;
        ServiceState target = ServiceState::Stopped;
    };

    explicit FakeServiceControl(Clock& clock) : clock_(clock) {}

    std::map<std::string, Service> services;
    // When set, ActiveDependents fails for every name, even a known one.
    bool dependentsFail = false;
    // Log of requests in arrival order, such as "query db" or "start db", including requests that
    // fail.
    std::vector<std::string> calls;

    std::optional<ServiceStatus> Query(const std::string& name, std::string& error) override {
        calls.push_back("query " + name);
        Service* service = Find(name, error);
        if (!service) return std::nullopt;
        // Settles first so a pending change whose time has passed reads as its target state.
        Settle(*service);
        ServiceStatus status{service->state, service->waitHintMs, 0};
        if (IsPending(service->state) && !service->stuck) {
            // The check point counts 100 ms steps since the change began, starting at 1: begun at
            // 1000 and queried at 1250 gives 250 / 100 + 1 = 3; a stuck service keeps 0.
            status.checkPoint = static_cast<std::uint32_t>((clock_.NowMs() - service->pendingSinceMs) / 100 + 1);
        }
        return status;
    }
    bool Start(const std::string& name, std::string& error) override {
        calls.push_back("start " + name);
        Service* service = Find(name, error);
        // A missing name also ends up with the refused message, since it overwrites the lookup
        // error.
        if (!service || service->startRefused) {
            error = name + ": start refused";
            return false;
        }
        Settle(*service);
        // Settling before Begin lets a finished earlier change count, so a Start right after a
        // completed Stop begins from Stopped.
        Begin(*service, ServiceState::StartPending, ServiceState::Running, service->startTakesMs);
        return true;
    }
    bool Stop(const std::string& name, std::string& error) override {
        calls.push_back("stop " + name);
        Service* service = Find(name, error);
        if (!service || service->stopRefused) {
            error = name + ": stop refused";
            return false;
        }
        Settle(*service);
        Begin(*service, ServiceState::StopPending, ServiceState::Stopped, service->stopTakesMs);
        return true;
    }
    std::optional<std::vector<std::string>> ActiveDependents(const std::string& name, std::string& error) override {
        calls.push_back("dependents " + name);
        Service* service = Find(name, error);
        if (!service || dependentsFail) {
            error = name + ": dependents unknown";
            return std::nullopt;
        }
        std::vector<std::string> active;
        // Dependents absent from the map are skipped; any state other than Stopped, pending ones
        // included, counts as active.
        for (const std::string& dependent : service->dependents) {
            auto it = services.find(dependent);
            if (it == services.end()) continue;
            Settle(it->second);
            if (it->second.state != ServiceState::Stopped) active.push_back(dependent);
        }
        return active;
    }

private:
    static bool IsPending(ServiceState state) {
        return state == ServiceState::StartPending || state == ServiceState::StopPending ||
               state == ServiceState::ContinuePending || state == ServiceState::PausePending;
    }
    Service* Find(const std::string& name, std::string& error) {
        auto it = services.find(name);
        if (it == services.end()) {
            error = name + ": no such service";
            return nullptr;
        }
        return &it->second;
    }
    void Begin(Service& service, ServiceState pending, ServiceState target, std::uint64_t takesMs) {
        // A service already in the target state is left alone, keeping its old pending start time.
        if (service.state == target) return;
        // With no scripted duration the change completes at once; the pending fields are still
        // recorded.
        service.state = takesMs == 0 ? target : pending;
        service.target = target;
        service.pendingSinceMs = clock_.NowMs();
        service.pendingTakesMs = takesMs;
    }
    void Settle(Service& service) {
        // Only a pending service with a recorded duration can settle, which keeps scripted pending
        // services pending.
        if (!IsPending(service.state) || !service.pendingTakesMs) return;
        // Started at 1000 with a 500 ms duration: a query at 1499 still sees the pending state,
        // one at 1500 sees the target.
        if (clock_.NowMs() - service.pendingSinceMs >= *service.pendingTakesMs) service.state = service.target;
    }

    Clock& clock_;
};

}  // namespace platform
