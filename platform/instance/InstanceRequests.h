#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/channel/LocalChannel.h"
#include "platform/clock/Clock.h"
#include "platform/process/ProcessEndWatch.h"

namespace platform {

// The running instance's ear for later starts of the same program: a local
// channel on which each peer of the same user sends one int32 request code.
class InstanceRequestServer {
public:
    using Handler = std::function<void(std::int32_t request)>;
    // Told about a peer message that is no request, and about a peer of
    // another user, which is dropped unread (why, in words).
    using Rejected = std::function<void(const std::string& why)>;

    // Listens on channel `name`; codes in [0, maxCode] go to `handler` on the
    // server's thread. Null with `error` when the channel cannot be made.
    static std::unique_ptr<InstanceRequestServer> Start(const std::string& name, std::int32_t maxCode,
                                                        Handler handler, Rejected rejected,
                                                        std::string* error = nullptr);
    ~InstanceRequestServer();

    InstanceRequestServer(std::unique_ptr<LocalChannelListener> listener, std::int32_t maxCode, Handler handler,
                          Rejected rejected);

private:
    void Serve();

    std::unique_ptr<LocalChannelListener> listener_;
    std::int32_t maxCode_;
    Handler handler_;
    Rejected rejected_;
    std::thread thread_;
};

// How long a later start tries to reach the first instance.
inline constexpr std::uint32_t kRequestRetryMs = 2000;

// Sends one request code to the running instance on channel `name`, trying to
// connect for up to `retryMs` of `clock` (the first instance may still be
// setting up its channel). False when no one took it. `taker`, when given,
// watches the process at the other end of the channel from before the code
// is sent.
bool SendInstanceRequest(const std::string& name, std::int32_t request, Clock& clock, std::uint32_t retryMs = kRequestRetryMs,
                         ProcessEndWatch* taker = nullptr);

// Polls every `pollMs` until the instance asked has ended: until no process
// holds lock `lockName`, or the process `taker` watches has ended, for another
// instance may take the lock as soon as that one lets it go (the diagnostic
// tool starts the panel again at once). False when it has not after `limitMs`.
bool WaitForInstanceEnd(const std::string& lockName, const ProcessEndWatch& taker, Clock& clock,
                        std::uint32_t pollMs = 500, std::uint32_t limitMs = 15000);

}  // namespace platform
