#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "commonlib/system/ScreenGeometry.h"
#include "service/gesture/config/GestureThresholds.h"
#include "service/gesture/translator/SocketClientSender.h"
#include "service/input/translator/GestureTranslator.h"

namespace KX_MT_Service {

// Client registration flags.
inline constexpr std::int32_t kClientBoundTouches = 1;
inline constexpr std::int32_t kClientAllTouches = 2;
inline constexpr std::int32_t kClientBoundGestures = 4;
inline constexpr std::int32_t kClientAllGestures = 8;
inline constexpr std::int32_t kClientBindTranslator = 16;
inline constexpr std::int32_t kClientLoadConfig = 32;

inline constexpr std::int32_t kProtocolPerPoint = 256;

// What a socket translator reaches outside itself.
struct SocketTranslatorLinks {
    ClientMessageSink* sink = nullptr;
    GestureThresholds* thresholds = nullptr;
    std::function<ScreenGeometry()> geometry;
};

// The translator of one connected client application: forwards the touches and
// gestures of its application while that is the target, and carries the
// client's registration and settings. Registration runs on the server's
// receive thread while touches and gestures arrive on their own threads, so
// the registration fields are atomic and the sender is used under a lock.
class SocketTranslator final : public GestureTranslator {
public:
    explicit SocketTranslator(SocketTranslatorLinks links);

    void Activate(platform::WindowId window) override;
    void Deactivate() override;
    void OnGesture(const GestureRecord& record) override;
    std::string Name() const override;

    // One point of the target sequence, with the server's raw-data move
    // tolerance in millimetres; only with flag 1.
    void OnTouchPoint(const ForwardedPoint& point, std::int32_t kind, double tolerance);
    // Maps the point to the client's coordinates and sends it.
    void SendTouch(const ForwardedPoint& point, std::int32_t kind);
    // Sends only with flag 8.
    void BroadcastGesture(const GestureRecord& record);
    void SendDeviceInfo(const DeviceRecord& device);

    // Replaces the sender when the version changes; its pending points go.
    void SetVersion(std::int32_t version);
    std::int32_t Version() const { return version_.load(); }
    void SetSocket(int socket) { socket_.store(socket); }
    int Socket() const { return socket_.load(); }
    // The client is gone: nothing is sent any more, even to a reused descriptor.
    void Detach() { socket_.store(-1); }
    void SetFlags(std::int32_t flags) { flags_.store(flags); }
    std::int32_t Flags() const { return flags_.load(); }
    void SetMoveThreshold(double threshold) { moveThreshold_.store(threshold); }
    double MoveThreshold() const { return moveThreshold_.load(); }
    void SetRawResolution(std::int32_t x, std::int32_t y);
    void SetBinding(const std::string& name, std::int32_t pid);
    std::int32_t ProcessId() const;

private:
    bool Has(std::int32_t flag) const { return (flags_.load() & flag) != 0; }
    ScreenGeometry Geometry() const;

    SocketTranslatorLinks links_;
    std::atomic<int> socket_{-1};
    std::atomic<std::int32_t> flags_{0};
    std::atomic<double> moveThreshold_{-1.0};
    double savedMoveTolerance_ = -1.0;  // gesture thread
    std::atomic<std::int32_t> version_{kProtocolPerPoint};
    std::atomic<double> rawScaleX_{-1.0};
    std::atomic<double> rawScaleY_{-1.0};

    mutable std::mutex lock_;  // guards the sender, the name and the process id
    std::unique_ptr<ISocketClientSender> sender_;
    std::string name_;
    std::int32_t pid_ = -1;

    // Touch thread only.
    std::map<std::int16_t, ForwardedPoint> points_;
    ForwardedPoint heldFrameBegin_;
    bool frameBeginSent_ = false;
};

// True when `radius` squared is at least the squared distance of the positions.
bool TouchPointsWithin(const ForwardedPoint& a, const ForwardedPoint& b, std::int64_t radius);

}  // namespace KX_MT_Service
