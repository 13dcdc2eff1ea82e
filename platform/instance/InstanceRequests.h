#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/channel/LocalChannel.h"
#include "platform/clock/Clock.h"

namespace platform {

// The running instance's ear for later starts of the same program: a local
// channel on which each peer of the same user sends one int32 request code.
class InstanceRequestServer {
public:
    using Handler = std::function<void(std::int32_t request)>;
    // Told about a peer message that is no request (why, in words).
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

// Sends one request code to the running instance on channel `name`, trying to
// connect for up to `retryMs` of `clock` (the first instance may still be
// setting up its channel). False when no one took it.
bool SendInstanceRequest(const std::string& name, std::int32_t request, Clock& clock, std::uint32_t retryMs = 2000);

// Polls every `pollMs` until no process holds lock `lockName`; false when it is
// still held after `limitMs`.
bool WaitForInstanceEnd(const std::string& lockName, Clock& clock, std::uint32_t pollMs = 500,
                        std::uint32_t limitMs = 15000);

}  // namespace platform
