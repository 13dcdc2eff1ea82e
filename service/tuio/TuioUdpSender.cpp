/*
 * Publishes TUIO 2Dcur cursors as OSC bundles over UDP, one socket per target. The wrapper adds,
 * updates and removes cursors between BeginFrame and CommitFrame. CommitFrame then sends the set
 * messages of the cursors changed in that frame, or idle bundles at most once per second. The
 * constructor and destructor bracket the output with empty bundles; SendFullState resends
 * everything.
 */
#include "service/tuio/TuioUdpSender.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include <oscpack/osc/OscOutboundPacketStream.h>

#include "commonlib/log/ErrorLog.h"

namespace KX_MT_Service {
namespace {

constexpr const char* kCursorProfile = "/tuio/2Dcur";
constexpr const char* kObjectProfile = "/tuio/2Dobj";

// The target's IPv4 address and port; throws when the host is unknown.
sockaddr_in ResolveTarget(const TuioUdpTarget& target) {
    // Rejects the port before any lookup, so a port-0 target is skipped.
    if (target.port <= 0 || target.port > 65535) throw std::runtime_error("bad port");
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // Only IPv4 results are asked for; the first one found is used.
    const int result = getaddrinfo(target.host.c_str(), nullptr, &hints, &found);
    if (result != 0 || !found) {
        throw std::runtime_error("cannot resolve " + target.host + ": " + gai_strerror(result));
    }
    sockaddr_in address = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
    freeaddrinfo(found);
    address.sin_port = htons(static_cast<std::uint16_t>(target.port));
    return address;
}

// A socket bound to the wildcard address on a port the system picks, without
// address reuse, and its port; throws when it cannot be made.
std::pair<platform::UniqueFd, std::uint16_t> WildcardSocket() {
    // Binding to port 0 lets the system pick the port; getsockname then reads it back.
    platform::UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof bound;
    if (!socket.Valid() || ::bind(socket.Get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
        ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        throw std::runtime_error(std::string("cannot make a socket: ") + std::strerror(errno));
    }
    return {std::move(socket), ntohs(bound.sin_port)};
}

// The bytes still free in the packet's buffer.
std::size_t Room(const osc::OutboundPacketStream& packet) { return packet.Capacity() - packet.Size(); }

}  // namespace

TuioUdpSender::TuioUdpSender(const std::vector<TuioUdpTarget>& targets, std::shared_ptr<SendingPorts> ownPorts)
    : ownPorts_(std::move(ownPorts)) {
    // Each sender restarts the session clock, so frame times count from its construction.
    TUIO::TuioTimeStamp::StartSession();
    for (const TuioUdpTarget& target : targets) {
        try {
            const sockaddr_in address = ResolveTarget(target);
            auto [socket, port] = WildcardSocket();
            // Noted before the socket sends anything.
            if (ownPorts_) ownPorts_->Add(port);
            sockets_.push_back({std::move(socket), address, port});
        } catch (const std::exception& error) {
            std::cout << "*Exception*: " << error.what() << std::endl;
            GetErrorLog().LogError("tuio target %s:%d skipped: %s\n", target.host.c_str(), target.port,
                                   error.what());
            // A target that fails is skipped; the others are still served.
            ++failedTargets_;
        }
    }
    // With no socket the packets are never made and connected_ stays false, so every later send is
    // a no-op.
    if (sockets_.empty()) return;
    bufferA_.resize(kPacketSize);
    bufferB_.resize(kPacketSize);
    // Packet A carries the frames and the empty bundles; packet B carries the full state.
    packetA_ = std::make_unique<osc::OutboundPacketStream>(bufferA_.data(), kPacketSize);
    packetB_ = std::make_unique<osc::OutboundPacketStream>(bufferB_.data(), kPacketSize);
    connected_ = true;
    // Receivers first see both profiles as empty, with fseq -1.
    SendEmptyBundles();
}

TuioUdpSender::~TuioUdpSender() {
    connected_ = false;
    // The closing empty bundles go out on every socket before it is closed.
    if (packetA_ && !sockets_.empty()) SendEmptyBundles();
    // A port leaves the list only once its socket is closed: the input may still be reading what it sent.
    for (Target& target : sockets_) {
        target.socket.Reset();
        if (ownPorts_) ownPorts_->Remove(target.port);
    }
}

void TuioUdpSender::BeginFrame(TUIO::TuioTimeStamp time) {
    frameTime_ = time;
    ++frameNumber_;
}

// Requires a non-empty free list. Takes the freed id whose last position is closest to (x, y).
std::int32_t TuioUdpSender::FreeCursorIdNearest(float x, float y) {
    auto nearest = freeCursors_.begin();
    float best = (*nearest)->DistanceTo(x, y);
    for (auto it = std::next(freeCursors_.begin()); it != freeCursors_.end(); ++it) {
        const float distance = (*it)->DistanceTo(x, y);
        if (distance < best) {
            best = distance;
            nearest = it;
        }
    }
    const std::int32_t id = (*nearest)->CursorId();
    freeCursors_.erase(nearest);
    return id;
}

TUIO::TuioCursor* TuioUdpSender::AddCursor(float x, float y) {
    // Session ids only grow and are never reused.
    const std::int32_t sessionId = ++lastSessionId_;
    const auto live = static_cast<std::int32_t>(cursors_.size());
    std::int32_t cursorId;
    // When ids 0..max are all taken, the new id is the live count. Otherwise a gap is refilled:
    // with ids 0, 1 and 2 live, removing 1 leaves 2 live with max 2, so the next add reuses 1.
    if (live > maxCursorId_ || freeCursors_.empty()) {
        cursorId = live;
        maxCursorId_ = std::max(maxCursorId_, live);
    } else {
        cursorId = FreeCursorIdNearest(x, y);
    }
    // Stamped with the frame time, so this frame's commit sends a set message for it.
    cursors_.push_back(std::make_unique<TUIO::TuioCursor>(frameTime_, sessionId, cursorId, x, y));
    cursorChanged_ = true;
    return cursors_.back().get();
}

void TuioUdpSender::UpdateCursor(TUIO::TuioCursor* cursor, float x, float y) {
    // Only the first update in a frame counts; later ones in the same frame are dropped.
    if (cursor->Time() == frameTime_) return;
    cursor->MoveTo(frameTime_, x, y);
    cursorChanged_ = true;
}

void TuioUdpSender::RemoveCursor(TUIO::TuioCursor* cursor) {
    auto it = std::find_if(cursors_.begin(), cursors_.end(), [&](const auto& c) { return c.get() == cursor; });
    if (it == cursors_.end()) return;
    std::unique_ptr<TUIO::TuioCursor> removed = std::move(*it);
    cursors_.erase(it);
    // The removal is stamped with the frame time, and cursorChanged_ makes the commit resend the
    // alive list without it.
    removed->RemoveAt(frameTime_);
    cursorChanged_ = true;
    // Removing the highest id lowers the max to the next live id and drops freed ids above it.
    // Example: with 0 and 2 live and 1 free, removing 2 sets the max to 0 and empties the free
    // list, so the next add takes id 1.
    if (removed->CursorId() == maxCursorId_) {
        if (cursors_.empty()) {
            freeCursors_.clear();
            maxCursorId_ = -1;
        } else {
            maxCursorId_ = -1;
            for (const auto& c : cursors_) maxCursorId_ = std::max(maxCursorId_, c->CursorId());
            freeCursors_.remove_if([this](const auto& c) { return c->CursorId() > maxCursorId_; });
        }
    } else {
        // The freed cursor keeps its last position for FreeCursorIdNearest.
        freeCursors_.push_back(std::move(removed));
    }
}

void TuioUdpSender::StopIdleCursors() {
    for (const auto& cursor : cursors_) {
        // A cursor that still moves but had no update in this frame is stopped, and so gets a set
        // message this frame.
        if (cursor->Time() != frameTime_ && cursor->InMotion()) {
            cursor->StopAt(frameTime_);
            cursorChanged_ = true;
        }
    }
}

void TuioUdpSender::BeginCursorBundle(osc::OutboundPacketStream& packet) {
    packet.Clear();
    packet << osc::BeginBundleImmediate << osc::BeginMessage(kCursorProfile) << "alive";
    // Every live session goes into the alive list. A list too long for one packet throws from the
    // stream, which CommitFrame catches.
    for (const auto& cursor : cursors_) packet << static_cast<osc::int32>(cursor->SessionId());
    packet << osc::EndMessage;
}

void TuioUdpSender::CloseAndSend(osc::OutboundPacketStream& packet, const char* profile, std::int32_t frame) {
    packet << osc::BeginMessage(profile) << "fseq" << static_cast<osc::int32>(frame) << osc::EndMessage
           << osc::EndBundle;
    Send(packet);
}

void TuioUdpSender::SendCursorBundles(osc::OutboundPacketStream& packet, std::int32_t frame, bool allCursors) {
    BeginCursorBundle(packet);
    for (const auto& cursor : cursors_) {
        // A set message needs kCursorSetRoom bytes. When less room is left, the bundle is closed
        // and sent, and a new one starts with the full alive list again.
        if (Room(packet) < kCursorSetRoom) {
            CloseAndSend(packet, kCursorProfile, frame);
            BeginCursorBundle(packet);
        }
        // A commit sends only the cursors stamped in this frame; the full state sends them all.
        if (allCursors || cursor->Time() == frameTime_) {
            packet << osc::BeginMessage(kCursorProfile) << "set" << static_cast<osc::int32>(cursor->SessionId())
                   << cursor->X() << cursor->Y() << cursor->SpeedX() << cursor->SpeedY() << cursor->MotionAccel()
                   << osc::EndMessage;
        }
    }
    CloseAndSend(packet, kCursorProfile, frame);
}

void TuioUdpSender::SendIdleObjectBundle(osc::OutboundPacketStream& packet, std::int32_t frame) {
    packet.Clear();
    packet << osc::BeginBundleImmediate << osc::BeginMessage(kObjectProfile) << "alive" << osc::EndMessage;
    CloseAndSend(packet, kObjectProfile, frame);
}

void TuioUdpSender::CommitFrame() {
    if (!connected_) return;
    try {
        // A frame that changed any cursor sends its set bundles. An unchanged frame sends an
        // empty-set cursor bundle only in a new second of session time.
        if (cursorChanged_) {
            SendCursorBundles(*packetA_, frameNumber_, false);
        } else if (frameTime_.Seconds() > lastIdleCursorSeconds_) {
            lastIdleCursorSeconds_ = frameTime_.Seconds();
            BeginCursorBundle(*packetA_);
            CloseAndSend(*packetA_, kCursorProfile, frameNumber_);
        }
        // No objects are ever sent, so the object profile only has its idle bundle.
        if (frameTime_.Seconds() > lastIdleObjectSeconds_) {
            lastIdleObjectSeconds_ = frameTime_.Seconds();
            SendIdleObjectBundle(*packetA_, frameNumber_);
        }
    } catch (const osc::Exception& error) {
        // Only a live list too long for one packet gets here; the frame is lost, not the output.
        GetErrorLog().LogError("tuio frame %d dropped: %s\n", frameNumber_, error.what());
    }
    // Cleared even when the frame was dropped, so the next frame starts fresh.
    cursorChanged_ = false;
}

void TuioUdpSender::SendFullState() {
    if (!connected_) return;
    try {
        // Uses fseq -1 and every live cursor, in packet B.
        SendCursorBundles(*packetB_, -1, true);
        SendIdleObjectBundle(*packetB_, -1);
    } catch (const osc::Exception& error) {
        GetErrorLog().LogError("tuio full state dropped: %s\n", error.what());
    }
}

void TuioUdpSender::SendEmptyBundles() {
    // Nothing is sent when the constructor left no packet.
    if (!packetA_) return;
    for (const char* profile : {kCursorProfile, kObjectProfile}) {
        packetA_->Clear();
        *packetA_ << osc::BeginBundleImmediate << osc::BeginMessage(profile) << "alive" << osc::EndMessage;
        CloseAndSend(*packetA_, profile, -1);
    }
}

void TuioUdpSender::Send(const osc::OutboundPacketStream& packet) {
    // Every target gets the same bytes from its own socket.
    for (const Target& target : sockets_) {
        // A datagram that cannot go out is lost like any other; the next frame tries again.
        [[maybe_unused]] const ssize_t sent =
            ::sendto(target.socket.Get(), packet.Data(), packet.Size(), 0,
                     reinterpret_cast<const sockaddr*>(&target.address), sizeof target.address);
    }
}

}  // namespace KX_MT_Service
