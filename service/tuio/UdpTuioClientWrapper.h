#pragma once

#include <memory>

#include "service/tuio/SendingPorts.h"
#include "service/tuio/TuioClient.h"
#include "service/tuio/TuioClientWrapper.h"

namespace KX_MT_Service {

// The TUIO-over-UDP input (source type 2). It listens on the configured host,
// loopback when none is given, so only that interface's peers can send touches.
class UdpTuioClientWrapper : public TuioClientWrapper {
public:
    // Datagrams from the ports in `ownPorts` (the service's own sending sockets') are never taken.
    explicit UdpTuioClientWrapper(DisplayRotation rotation = {}, platform::Clock* clock = nullptr,
                                  std::shared_ptr<const SendingPorts> ownPorts = nullptr);
    ~UdpTuioClientWrapper() override;

    // 0 when listening; -1 for another type or when the port cannot be bound.
    int Connect(int type, const std::string& host, int port) override;
    // Releases every touch of the source with one last frame, then stops.
    int Disconnect() override;
    // The bound port, 0 when not listening.
    int Port() const;

private:
    std::shared_ptr<const SendingPorts> ownPorts_;
    std::unique_ptr<TUIO::TuioClient> client_;
};

}  // namespace KX_MT_Service
