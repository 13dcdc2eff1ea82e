#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>

#include "platform/files/UniqueFd.h"
#include "service/tuio/SendingPorts.h"
#include "service/tuio/TuioContainer.h"

namespace osc {
class OutboundPacketStream;
}

namespace KX_MT_Service {

struct TuioUdpTarget {
    std::string host;
    int port = 0;
};

// Packs the live cursors into TUIO "/tuio/2Dcur" OSC bundles (time tag 1) and
// sends each bundle to every target. Each target has a socket of its own,
// bound to the wildcard address without address reuse and never connected
// (a connected socket is bound to one address, and another user could bind
// its port on another): no other socket can then bind its port on any IPv4
// address. Its port is noted in `ownPorts` from before its first datagram
// until it is closed.
class TuioUdpSender {
public:
    static constexpr std::size_t kPacketSize = 1500;
    static constexpr std::size_t kCursorSetRoom = 88;
    static constexpr std::size_t kObjectSetRoom = 108;

    // A target that cannot be resolved or whose socket cannot be made is
    // skipped and logged; the others are served.
    explicit TuioUdpSender(const std::vector<TuioUdpTarget>& targets,
                           std::shared_ptr<SendingPorts> ownPorts = nullptr);
    ~TuioUdpSender();
    TuioUdpSender(const TuioUdpSender&) = delete;
    TuioUdpSender& operator=(const TuioUdpSender&) = delete;

    bool IsConnected() const { return connected_; }
    int FailedTargets() const { return failedTargets_; }

    // Frame begin: the frame time and the next frame number.
    void BeginFrame(TUIO::TuioTimeStamp time);
    TUIO::TuioCursor* AddCursor(float x, float y);
    void UpdateCursor(TUIO::TuioCursor* cursor, float x, float y);
    void RemoveCursor(TUIO::TuioCursor* cursor);
    void StopIdleCursors();
    void CommitFrame();
    void SendFullState();
    void SendEmptyBundles();

private:
    void BeginCursorBundle(osc::OutboundPacketStream& packet);
    void CloseAndSend(osc::OutboundPacketStream& packet, const char* profile, std::int32_t frame);
    void SendCursorBundles(osc::OutboundPacketStream& packet, std::int32_t frame, bool allCursors);
    void SendIdleObjectBundle(osc::OutboundPacketStream& packet, std::int32_t frame);
    void Send(const osc::OutboundPacketStream& packet);
    std::int32_t FreeCursorIdNearest(float x, float y);

    std::list<std::unique_ptr<TUIO::TuioCursor>> cursors_;
    std::list<std::unique_ptr<TUIO::TuioCursor>> freeCursors_;
    std::int32_t maxCursorId_ = -1;
    // A target's socket and address.
    struct Target {
        platform::UniqueFd socket;
        sockaddr_in address{};
        std::uint16_t port = 0;  // the socket's own
    };
    std::shared_ptr<SendingPorts> ownPorts_;
    std::vector<Target> sockets_;
    std::vector<char> bufferA_;
    std::vector<char> bufferB_;
    std::unique_ptr<osc::OutboundPacketStream> packetA_;
    std::unique_ptr<osc::OutboundPacketStream> packetB_;
    std::int32_t frameNumber_ = -1;
    TUIO::TuioTimeStamp frameTime_;
    bool cursorChanged_ = false;
    bool connected_ = false;
    int failedTargets_ = 0;
    std::int32_t lastIdleCursorSeconds_ = 0;
    std::int32_t lastIdleObjectSeconds_ = 0;
    std::int32_t lastSessionId_ = -1;
};

}  // namespace KX_MT_Service
