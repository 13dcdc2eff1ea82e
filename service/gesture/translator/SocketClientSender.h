#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/gesture/server/ExternalCallCodec.h"
#include "service/gesture/vocabulary/ForwardedPoint.h"
#include "service/gesture/vocabulary/GestureRecord.h"

namespace KX_MT_Service {

// Where the messages for one client go; the server queues them on the connection.
class ClientMessageSink {
public:
    virtual ~ClientMessageSink() = default;
    virtual void SendToClient(int socket, const std::string& text) = 0;
};

// The current touch device as clients learn it.
struct DeviceRecord {
    std::int32_t widthMm = 0;
    std::int32_t heightMm = 0;
    std::string serial;
    std::string text2;
    std::string text3;
};

// id, client kind, x, y, w, h of one point as invoke integers.
CallArgumentList TouchRecordToArguments(const ForwardedPoint& point, std::int32_t kind);

// Builds and sends the messages of one protocol version.
class ISocketClientSender {
public:
    virtual ~ISocketClientSender() = default;
    // `gesture` is already in the client's form (client code, pixel parameters).
    virtual void SendGesture(ClientMessageSink& sink, int socket, const std::string& encodedGesture) = 0;
    // `point` is already in the client's coordinates.
    virtual void SendTouch(ClientMessageSink& sink, int socket, const ForwardedPoint& point, std::int32_t kind) = 0;
    virtual void SendDeviceInfo(ClientMessageSink& sink, int socket, const DeviceRecord& device) = 0;
};

// Version 256: one "multiTouch" per point, no device messages.
class SocketClientSender_1 final : public ISocketClientSender {
public:
    void SendGesture(ClientMessageSink& sink, int socket, const std::string& encodedGesture) override;
    void SendTouch(ClientMessageSink& sink, int socket, const ForwardedPoint& point, std::int32_t kind) override;
    void SendDeviceInfo(ClientMessageSink&, int, const DeviceRecord&) override {}
};

// Every other version: the points of a frame as one "frame", and "information".
class SocketClientSender_2 final : public ISocketClientSender {
public:
    // A frame that never ends (a version that gets no frame boundaries) keeps
    // at most this many points; later ones wait for the next frame end.
    static constexpr std::size_t kMaxPendingPoints = 256;

    void SendGesture(ClientMessageSink& sink, int socket, const std::string& encodedGesture) override;
    void SendTouch(ClientMessageSink& sink, int socket, const ForwardedPoint& point, std::int32_t kind) override;
    void SendDeviceInfo(ClientMessageSink& sink, int socket, const DeviceRecord& device) override;

    std::size_t PendingCount() const { return pending_.size(); }

private:
    std::int32_t frameId_ = -1;
    std::int32_t frameValue_ = 0;
    CallArgumentList pending_;
};

}  // namespace KX_MT_Service
