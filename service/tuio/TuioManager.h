#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/notifier/Notifier.h"
#include "service/tuio/CoordinateConverter.h"
#include "service/tuio/FlashTuioClientWrapper.h"
#include "service/tuio/FlashTuioServerWrapper.h"
#include "service/tuio/TuioServerWrapper.h"
#include "service/tuio/UdpTuioClientWrapper.h"

namespace platform {
class Clock;
}

namespace KX_MT_Service {

// Holds the four TUIO front-ends: the Flash and UDP outputs and the Flash and
// UDP inputs, created and destroyed in that order.
class TuioManager {
public:
    struct Options {
        DisplayRotation rotation;
        std::shared_ptr<platform::Notifier> notifier;
        std::function<std::string()> localAddress;
        platform::Clock* clock = nullptr;
    };

    TuioManager();
    explicit TuioManager(const Options& options);
    ~TuioManager();
    TuioManager(const TuioManager&) = delete;
    TuioManager& operator=(const TuioManager&) = delete;

    // Type 1 connects the Flash input over TCP (disconnecting it first),
    // type 2 the UDP input; any other type does nothing and gives 0.
    int ConnectSource(int type, int port, const std::string& host);

    FlashTuioServerWrapper& FlashServer() { return *flashServer_; }
    TuioServerWrapper& UdpServer() { return *udpServer_; }
    FlashTuioClientWrapper& FlashClient() { return *flashClient_; }
    UdpTuioClientWrapper& UdpClient() { return *udpClient_; }

private:
    // The UDP output's sockets, whose datagrams the UDP input never takes.
    std::shared_ptr<SendingPorts> ownPorts_;
    std::unique_ptr<FlashTuioServerWrapper> flashServer_;
    std::unique_ptr<TuioServerWrapper> udpServer_;
    std::unique_ptr<FlashTuioClientWrapper> flashClient_;
    std::unique_ptr<UdpTuioClientWrapper> udpClient_;
};

}  // namespace KX_MT_Service
