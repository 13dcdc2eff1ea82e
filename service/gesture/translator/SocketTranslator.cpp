/*
 * Forwards the touch points and gestures of one client application to its socket, through a sender
 * chosen by protocol version. OnTouchPoint keeps the last forwarded position per id, drops moves
 * that stay within the move threshold, and for versions above 257 wraps each frame's forwarded
 * points in the held frame begin and the frame end; SendTouch then scales each point by the raw
 * resolution or maps it to screen pixels. Sends happen under the lock and only while a socket is
 * set and a sink is linked. For bound-gesture clients Activate replaces the shared move tolerance
 * and Deactivate puts the saved one back.
 */
#include "service/gesture/translator/SocketTranslator.h"

#include <cmath>

#include "service/gesture/vocabulary/GestureClientEncoding.h"

namespace KX_MT_Service {

bool TouchPointsWithin(const ForwardedPoint& a, const ForwardedPoint& b, std::int64_t radius) {
    // Differences are taken in 64 bits so squaring 32-bit coordinates cannot overflow; (1000,1000)
    // and (1050,1000) give 2500, inside a radius of 59 (3481).
    const std::int64_t dx = static_cast<std::int64_t>(a.x) - b.x;
    const std::int64_t dy = static_cast<std::int64_t>(a.y) - b.y;
    return radius * radius >= dx * dx + dy * dy;
}

SocketTranslator::SocketTranslator(SocketTranslatorLinks links)
    : links_(std::move(links)), sender_(std::make_unique<SocketClientSender_1>()) {}

ScreenGeometry SocketTranslator::Geometry() const {
    return links_.geometry ? links_.geometry() : GetScreenGeometry();
}

std::string SocketTranslator::Name() const {
    std::lock_guard<std::mutex> guard(lock_);
    return name_;
}

std::int32_t SocketTranslator::ProcessId() const {
    std::lock_guard<std::mutex> guard(lock_);
    return pid_;
}

void SocketTranslator::SetBinding(const std::string& name, std::int32_t pid) {
    std::lock_guard<std::mutex> guard(lock_);
    name_ = name;
    pid_ = pid;
}

void SocketTranslator::SetRawResolution(std::int32_t x, std::int32_t y) {
    // The factor makes a touch coordinate of 32768 land on x; with x = 1000, 16384 becomes 500.
    rawScaleX_.store(x / 32768.0);
    rawScaleY_.store(y / 32768.0);
}

void SocketTranslator::SetVersion(std::int32_t version) {
    std::lock_guard<std::mutex> guard(lock_);
    // An unchanged version keeps the current sender and its buffered points; any other version
    // replaces it, and 257 also gets the frame sender although OnTouchPoint sends it no frame
    // markers below 258.
    if (version == version_.load()) return;
    if (version == kProtocolPerPoint) {
        sender_ = std::make_unique<SocketClientSender_1>();
    } else {
        sender_ = std::make_unique<SocketClientSender_2>();
    }
    version_.store(version);
}

void SocketTranslator::Activate(platform::WindowId) {
    if (!Has(kClientBoundGestures) || links_.thresholds == nullptr) return;
    GestureThresholds& thresholds = *links_.thresholds;
    // The pixel diagonal of the threshold is then taken as touch units; clients
    // rely on the tolerance this gives.
    std::int32_t a = static_cast<std::int32_t>(moveThreshold_.load());
    // The threshold serves as both width and height before the pixel mapping; 100 touch units on a
    // 1920 by 1080 area give 5 by 3, a diagonal of about 5.83 that truncates to 5.
    std::int32_t b = a;
    MapExtentToScreenPixels(Geometry(), a, b);
    const float diagonal = std::sqrt(static_cast<float>(a) * a + static_cast<float>(b) * b);
    const std::int32_t d = static_cast<std::int32_t>(diagonal);
    const double scale = thresholds.Scale();
    // The old tolerance is saved divided by the scale and multiplied back in Deactivate; it is
    // saved even when the check below leaves the tolerance unchanged.
    savedMoveTolerance_ = thresholds.ActiveMoveTolerance() / scale;
    const double m = d / scale;
    if (m >= 0) thresholds.SetActiveMoveTolerance(static_cast<std::int32_t>(m * scale));
}

void SocketTranslator::Deactivate() {
    if (!Has(kClientBoundGestures) || links_.thresholds == nullptr) return;
    // The saved value is not cleared, so a repeated Deactivate restores it again.
    if (savedMoveTolerance_ >= 0) {
        links_.thresholds->SetActiveMoveTolerance(
            static_cast<std::int32_t>(savedMoveTolerance_ * links_.thresholds->Scale()));
    }
}

void SocketTranslator::OnGesture(const GestureRecord& record) {
    if (!Has(kClientBoundGestures)) return;
    const std::string encoded = FormatGestureForClient(record, Geometry());
    std::lock_guard<std::mutex> guard(lock_);
    if (socket_.load() >= 0 && links_.sink != nullptr) sender_->SendGesture(*links_.sink, socket_.load(), encoded);
}

void SocketTranslator::BroadcastGesture(const GestureRecord& record) {
    if (!Has(kClientAllGestures)) return;
    const std::string encoded = FormatGestureForClient(record, Geometry());
    std::lock_guard<std::mutex> guard(lock_);
    if (socket_.load() >= 0 && links_.sink != nullptr) sender_->SendGesture(*links_.sink, socket_.load(), encoded);
}

void SocketTranslator::SendDeviceInfo(const DeviceRecord& device) {
    std::lock_guard<std::mutex> guard(lock_);
    if (socket_.load() >= 0 && links_.sink != nullptr) sender_->SendDeviceInfo(*links_.sink, socket_.load(), device);
}

void SocketTranslator::OnTouchPoint(const ForwardedPoint& point, std::int32_t kind, double tolerance) {
    if (!Has(kClientBoundTouches)) return;
    const std::int32_t version = version_.load();
    switch (kind) {
        case 0:
            // emplace keeps an existing entry, so a repeated down for the same id leaves the
            // stored position as it was.
            points_.emplace(point.id, point);
            break;
        case 1: {
            const double threshold = moveThreshold_.load();
            if (threshold != 0) {
                // try_emplace adds a default point when the id had no down, and the move is
                // compared with that.
                const ForwardedPoint& last = points_.try_emplace(point.id).first->second;
                bool skip = false;
                // Positive thresholds compare in screen pixels; a negative one uses the tolerance
                // in millimetres times the scale as a radius in touch units, so tolerance 0 drops
                // only moves to the same position.
                if (threshold > 0) {
                    skip = ForwardedPointsWithinPixels(last, point, static_cast<std::int32_t>(threshold), Geometry());
                } else if (links_.thresholds != nullptr) {
                    const auto radius = static_cast<std::int64_t>(links_.thresholds->Scale() * tolerance);
                    skip = last == point || TouchPointsWithin(last, point, radius);
                } else {
                    skip = last == point;
                }
                if (skip) return;
            }
            // Only forwarded moves update the stored point, so skipped moves add up until the
            // total drift leaves the radius.
            points_[point.id] = point;
            break;
        }
        case 2:
            points_.erase(point.id);
            break;
        case 4:
            // A frame begin is held, not sent, so a frame with no forwarded point sends neither
            // marker.
            heldFrameBegin_ = point;
            frameBeginSent_ = false;
            return;
        case 5:
            if (version > 257 && frameBeginSent_) SendTouch(point, 5);
            frameBeginSent_ = false;
            return;
        default:
            break;
    }
    // For versions above 257 the first forwarded point of a frame sends the held begin before
    // itself.
    if (version > 257 && !frameBeginSent_) {
        SendTouch(heldFrameBegin_, 4);
        frameBeginSent_ = true;
    }
    SendTouch(point, kind);
}

void SocketTranslator::SendTouch(const ForwardedPoint& point, std::int32_t kind) {
    ForwardedPoint copy = point;
    const double rx = rawScaleX_.load();
    const double ry = rawScaleY_.load();
    // Both raw factors start at -1, so pixel mapping applies until SetRawResolution sets
    // non-negative sizes; at 1000 by 500, w 100 becomes 3 and h 100 becomes 1.
    if (rx >= 0 && ry >= 0) {
        copy.x = static_cast<std::int32_t>(copy.x * rx);
        copy.w = static_cast<std::int32_t>(copy.w * rx);
        copy.y = static_cast<std::int32_t>(copy.y * ry);
        copy.h = static_cast<std::int32_t>(copy.h * ry);
    } else {
        MapForwardedPointToPixels(copy, Geometry());
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (socket_.load() >= 0 && links_.sink != nullptr) sender_->SendTouch(*links_.sink, socket_.load(), copy, kind);
}

}  // namespace KX_MT_Service
