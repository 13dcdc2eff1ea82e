/*
 * Drives systemd by running systemctl through ProcessControl: Query and ActiveDependents read unit
 * properties with systemctl show, parsed into a key-to-value map, while Start and Stop run
 * systemctl start or stop and judge only the exit code. Names without a dot become .service units
 * before each run, and every run gets the same 30-second timeout. When no absolute PATH folder
 * holds an executable systemctl, the factory returns a control whose calls all fail with a
 * no-service-manager error.
 */
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "platform/process/ProcessControl.h"
#include "platform/service/ServiceControl.h"
#include "platform/service/Timespan.h"

namespace platform {
namespace {

// Timeout in milliseconds handed to each systemctl run, for show as well as start and stop.
constexpr std::uint32_t kRunTimeoutMs = 30000;

// Splits each line at its first '=', so "Description=a=b" keeps the value "a=b"; lines without '='
// are dropped and a repeated key keeps its last value.
std::map<std::string, std::string> ParseProperties(const std::string& text) {
    std::map<std::string, std::string> properties;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) properties[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return properties;
}

// Any ActiveState not listed here yields nothing, which Query reports as an unknown state.
std::optional<ServiceState> StateOf(const std::string& activeState) {
    if (activeState == "active" || activeState == "reloading") return ServiceState::Running;
    if (activeState == "inactive" || activeState == "failed") return ServiceState::Stopped;
    if (activeState == "activating") return ServiceState::StartPending;
    if (activeState == "deactivating") return ServiceState::StopPending;
    return std::nullopt;
}

// Splits on whitespace, as systemctl lists several units in one property value.
std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

class SystemctlServiceControl final : public ServiceControl {
public:
    SystemctlServiceControl(std::string systemctl, ProcessControl& processes)
        : systemctl_(std::move(systemctl)), processes_(processes) {}

    std::optional<ServiceStatus> Query(const std::string& name, std::string& error) override {
        auto properties = Show(Unit(name), "LoadState,ActiveState,TimeoutStartUSec,TimeoutStopUSec", error);
        if (!properties) return std::nullopt;
        // Indexing the map with [] inserts a blank entry for a missing key, so a LoadState that is
        // absent or blank reports "unknown".
        const std::string& load = (*properties)["LoadState"];
        if (load != "loaded") {
            error = Unit(name) + ": " + (load.empty() ? "unknown" : load);
            return std::nullopt;
        }
        const std::optional<ServiceState> state = StateOf((*properties)["ActiveState"]);
        if (!state) {
            error = Unit(name) + ": unknown state \"" + (*properties)["ActiveState"] + "\"";
            return std::nullopt;
        }
        ServiceStatus status;
        status.state = *state;
        // A stopping unit reports its stop timeout, every other state its start timeout; the check
        // point stays 0 as systemctl gives no progress count.
        const std::string& timeout =
            (*properties)[*state == ServiceState::StopPending ? "TimeoutStopUSec" : "TimeoutStartUSec"];
        // A timeout TimespanToMs cannot convert leaves the wait hint at 0.
        status.waitHintMs = TimespanToMs(timeout).value_or(0);
        return status;
    }

    bool Start(const std::string& name, std::string& error) override { return Change("start", name, error); }
    bool Stop(const std::string& name, std::string& error) override { return Change("stop", name, error); }

    std::optional<std::vector<std::string>> ActiveDependents(const std::string& name, std::string& error) override {
        auto properties = Show(Unit(name), "RequiredBy,BoundBy", error);
        if (!properties) return std::nullopt;
        std::vector<std::string> active;
        for (const char* key : {"RequiredBy", "BoundBy"}) {
            for (const std::string& unit : Words((*properties)[key])) {
                // A dependent whose show fails is left out of the result instead of failing the
                // whole lookup.
                std::string ignored;
                auto state = Show(unit, "ActiveState", ignored);
                // Any state other than inactive or failed, activating and deactivating included,
                // counts as still running.
                if (state && (*state)["ActiveState"] != "inactive" && (*state)["ActiveState"] != "failed") {
                    active.push_back(unit);
                }
            }
        }
        return active;
    }

private:
    static std::string Unit(const std::string& name) {
        // "sshd" becomes "sshd.service", while "cups.socket" passes unchanged.
        return name.find('.') == std::string::npos ? name + ".service" : name;
    }

    std::optional<std::map<std::string, std::string>> Show(const std::string& unit, const std::string& properties,
                                                           std::string& error) {
        // The "--" ends option parsing, so a unit name starting with '-' cannot be read as a
        // systemctl option.
        auto run = processes_.RunWithOutput(systemctl_, {"show", "--property=" + properties, "--", unit}, kRunTimeoutMs,
                                            error);
        if (!run) return std::nullopt;
        if (run->exitCode != 0) {
            error = "systemctl show " + unit + " ended with " + std::to_string(run->exitCode);
            return std::nullopt;
        }
        return ParseProperties(run->output);
    }

    bool Change(const std::string& verb, const std::string& name, std::string& error) {
        // Waits for the job: right after a queued start the unit may still read
        // "inactive", which would look like a start that failed.
        auto run = processes_.RunWithOutput(systemctl_, {verb, "--", Unit(name)}, kRunTimeoutMs, error);
        if (!run) return false;
        // Any nonzero exit counts as failure; the output is not read.
        if (run->exitCode != 0) {
            error = "systemctl " + verb + " " + Unit(name) + " ended with " + std::to_string(run->exitCode);
            return false;
        }
        return true;
    }

    std::string systemctl_;
    ProcessControl& processes_;
};

// The service manager is absent: every service is missing.
class AbsentServiceControl final : public ServiceControl {
public:
    std::optional<ServiceStatus> Query(const std::string& name, std::string& error) override {
        error = name + ": no service manager";
        return std::nullopt;
    }
    bool Start(const std::string& name, std::string& error) override {
        // Called only to fill error with the no-service-manager message; the result is ignored.
        Query(name, error);
        return false;
    }
    bool Stop(const std::string& name, std::string& error) override {
        Query(name, error);
        return false;
    }
    std::optional<std::vector<std::string>> ActiveDependents(const std::string& name, std::string& error) override {
        Query(name, error);
        return std::nullopt;
    }
};

std::optional<std::string> FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    std::string folder;
    // With PATH unset the list is empty and nothing is found; for "bin:/usr/bin" only
    // "/usr/bin/systemctl" is tried.
    while (std::getline(folders, folder, ':')) {
        // A relative folder would make the program depend on the current folder.
        if (folder.empty() || folder.front() != '/') continue;
        const std::string candidate = folder + "/" + program;
        // The first folder whose file passes the executable check wins, in PATH order.
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::unique_ptr<ServiceControl> MakeSystemctlServiceControl(const std::string& systemctlPath,
                                                            ProcessControl& processes) {
    return std::make_unique<SystemctlServiceControl>(systemctlPath, processes);
}

std::unique_ptr<ServiceControl> MakeSystemServiceControl(ProcessControl& processes) {
    if (auto systemctl = FindOnPath("systemctl")) return MakeSystemctlServiceControl(*systemctl, processes);
    // Falls back to a control whose calls all fail, so callers see every service as missing.
    return std::make_unique<AbsentServiceControl>();
}

}  // namespace platform
