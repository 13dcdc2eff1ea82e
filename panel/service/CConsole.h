#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/log/InputComplaints.h"
#include "commonlib/thread/PipeMessageWriter.h"
#include "panel/service/ServiceLink.h"
#include "platform/channel/LocalChannel.h"
#include "platform/clock/Clock.h"
#include "platform/input/ChildProcessControl.h"

namespace KX_MT_Service {

inline constexpr const char* kReplyChannel = "KXMultiServerPipeIn";
inline constexpr const char* kCommandChannel = "KXMultiServerPipeOut";
// Asked when a launch finds the service still running.
inline constexpr const char* kRestartServerQuestion = "Restart Server?";

// The panel's end of the service: it makes the two control channels, starts
// the service program with them in place, accepts only that process on them,
// reads its replies on a thread of its own and writes commands through a
// writer thread.
class CConsole final : public ServiceLink {
public:
    // How long a started service has to connect both channels.
    static constexpr std::uint32_t kConnectTimeoutMs = 10000;
    // The longest reply; longer ones are dropped.
    static constexpr std::size_t kMaxReplyBytes = 4095;

    struct Links {
        platform::ChildProcessControl& children;
        platform::Clock& clock;
        // Each whole reply with the number of the launch whose service sent it, on the reader thread.
        std::function<void(LaunchId, std::vector<std::uint8_t>)> onReply;
        // A line for "[ERROR]:" output, from any thread.
        std::function<void(const std::string&)> logError;
        // Asked when a launch finds the service still running; true restarts it.
        std::function<bool()> confirmRestart;
        // Once a launched service has connected both channels, with its launch's number, on the reader thread.
        std::function<void(LaunchId)> onConnected;
    };

    explicit CConsole(Links links);
    ~CConsole() override;
    CConsole(const CConsole&) = delete;
    CConsole& operator=(const CConsole&) = delete;

    int Launch(const std::string& path) override;
    LaunchId LaunchNumber() const override { return launches_; }
    LaunchFailure LastLaunchFailure() const override;
    void Send(std::span<const std::uint8_t> message) override;
    bool Terminate() override;
    bool HasProcess() const override;
    std::optional<platform::ChildStatus> ProcessStatus() override;
    bool WaitForExit(std::uint32_t ms) override;

    int ProcessId() const { return pid_; }
    bool IsConnected() const;

private:
    // Accepts process `pid` of launch `launch` on both channels until
    // `deadline` of the clock, then reads its replies.
    void ReadLoop(int pid, LaunchId launch, std::uint64_t deadline);
    // The next peer of `listener` that is process `pid`; null when the time
    // is up or the reader is told to stop.
    std::unique_ptr<platform::LocalChannel> AcceptService(platform::LocalChannelListener& listener, int pid,
                                                          std::uint64_t deadlineMs);
    void Queue(std::span<const std::uint8_t> message, const std::shared_ptr<platform::LocalChannel>& target);
    void CloseChannels();
    // Logs and keeps why the launch failed; 0.
    int Failed(bool programMissing, const std::string& reason);

    Links links_;
    // Peers other than the service, once a second.
    InputComplaints refusals_;
    PipeMessageWriter writer_;
    std::atomic<int> pid_{0};
    std::atomic<bool> stop_{false};
    std::unique_ptr<platform::LocalChannelListener> replyListener_;
    std::unique_ptr<platform::LocalChannelListener> commandListener_;
    std::thread reader_;
    // Launch and its callers run on one thread.
    LaunchFailure lastFailure_;
    LaunchId launches_ = 0;

    mutable std::mutex lock_;  // guards the channels and the waiting commands
    std::shared_ptr<platform::LocalChannel> replies_;
    std::shared_ptr<platform::LocalChannel> commands_;
    bool waitingForConnection_ = false;
    std::deque<std::vector<std::uint8_t>> waiting_;
};

}  // namespace KX_MT_Service
