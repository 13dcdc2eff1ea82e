#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {
class Clock;
}

namespace KX_MT_Service {

// Keeps a client's connection up, as a peer that restarts expects: while the
// connection is down it is made again, at most once an interval by the clock,
// on a thread of the keeper's own. A connection that was up and went down is
// told of once; the attempts that fail during the outage are not.
class ConnectionKeeper {
public:
    static constexpr std::uint64_t kRetryMs = 1000;

    struct Links {
        // Makes the connection; 0 when it is up, else why not.
        std::function<int()> connect;
        std::function<bool()> isUp;
        // The connection that was up went down.
        std::function<void()> lost;
    };

    // The clock is not owned and must outlive the keeper; `threadName` names its thread.
    ConnectionKeeper(platform::Clock& clock, Links links, std::string threadName);
    ~ConnectionKeeper();
    ConnectionKeeper(const ConnectionKeeper&) = delete;
    ConnectionKeeper& operator=(const ConnectionKeeper&) = delete;

    // Starts keeping the connection whose first attempt was just made by
    // the owner and came up or not (`up`). Not to be called while keeping.
    void Start(bool up);
    // Ends keeping; an attempt under way is waited for. Not to be called
    // from within a link.
    void Stop();

private:
    void Run(bool up, std::uint64_t lastAttempt);

    platform::Clock& clock_;
    const Links links_;
    const std::string threadName_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace KX_MT_Service
