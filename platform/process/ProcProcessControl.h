#pragma once

#include "platform/process/ProcessControl.h"

namespace platform {

// Reads processes from a proc file system mounted at `procRoot`.
class ProcProcessControl final : public ProcessControl {
public:
    explicit ProcProcessControl(std::string procRoot = "/proc");

    std::optional<std::vector<ProcessEntry>> ListProcesses() override;
    std::optional<std::string> ImagePath(int pid) override;
    std::optional<FileIdentity> ImageIdentity(int pid) override;
    std::optional<ProcessHandle> OpenForQuery(int pid, int& error) override;
    std::optional<int> Start(const std::string& path, const std::vector<std::string>& args,
                             std::string& error, StandardIo io = StandardIo::Inherit) override;
    std::optional<unsigned> OwnerUid(int pid) override;
    std::optional<std::map<std::string, std::string>> Environment(int pid) override;
    std::optional<int> Wait(int pid) override;
    bool Kill(int pid) override;
    std::optional<bool> WaitForExit(int pid, std::uint32_t timeoutMs) override;
    std::optional<int> StartDetached(const std::string& path, const std::vector<std::string>& args,
                                     const std::string& workingFolder, std::string& error) override;
    std::optional<RunOutput> RunWithOutput(const std::string& path, const std::vector<std::string>& args,
                                           std::uint32_t timeoutMs, std::string& error) override;

private:
    // The executable name of one process: from its executable link, else from
    // its command line, else from its short name (other users' processes hide
    // the link).
    std::optional<std::string> ExeName(const std::string& pidText);
    // The process belongs to the user this process runs as.
    bool IsOwnProcess(int pid) const;

    std::string procRoot_;
};

}  // namespace platform
