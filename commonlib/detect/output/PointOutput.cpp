/*
 * Turns tracked touches in image pixels into the records the owner receives. OnTouchEvent
 * normalises a point by the LED area inside the bezel. It then either runs the point at once
 * through OutputTouch (transform, strategy, then smoother or direct send) or, while the dispatcher
 * runs, transforms it and queues it for the dispatcher thread, which calls back through the
 * FrameSender overrides. EndFrame closes a frame that has begun. Every record leaves through Send,
 * which copies the current owner under ownerLock_, hands the record to dispatch_ and, for an
 * announced frame end, calls frameSent.
 */
#include "commonlib/detect/output/PointOutput.h"

#include <cmath>
#include <limits>

#include "commonlib/log/ErrorLog.h"

namespace KX_MT_Service {

namespace {

// Truncation toward zero, kept inside int32; no number gives 0.
std::int32_t Truncate(float v) {
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= 2147483647.0f) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (v <= -2147483648.0f) {
        return std::numeric_limits<std::int32_t>::min();
    }
    // Calibrated x and y already carry + 0.5, so truncation here rounds them: 200.7 becomes 201.2,
    // then 201.
    return static_cast<std::int32_t>(v);
}

}  // namespace

PointOutput::PointOutput(platform::Clock& clock)
    : antiJitter_(clock),
      strategy_([this](std::int32_t code) { smoother_.SetSmoothAlgorithm(code); }),
      dispatcher_(*this, clock) {}

PointOutput::~PointOutput() {
    // Stopped in the body, before any member is destroyed, so the dispatcher thread stops sending
    // first.
    StopDispatcher();
}

bool PointOutput::SetArea(const OutputArea& area) {
    // Both inner sizes are divisors in OnTouchEvent, so zero or less is refused and the previous
    // area stays.
    if (area.ledAreaWidth - area.bezelWidthSum <= 0 || area.ledAreaHeight - area.bezelHeightSum <= 0) {
        GetErrorLog().LogError("output area refused: LED area %dx%d leaves no room inside the bezel %dx%d\n",
                               area.ledAreaWidth, area.ledAreaHeight, area.bezelWidthSum, area.bezelHeightSum);
        return false;
    }
    area_ = area;
    return true;
}

void PointOutput::StartDispatcher(std::int32_t periodMs, std::int32_t repeatCount) {
    dispatcher_.Start(periodMs, repeatCount);
    dispatching_.store(true);
}

void PointOutput::StopDispatcher() {
    dispatcher_.Stop();
    dispatching_.store(false);
}

void PointOutput::SetOwner(TouchPointCallback callback, void* user, FrameSentCallback frameSent) {
    // A null callback stores no owner, so sends do nothing and the frame counter stays. Senders
    // copy the shared pointer, so a replaced owner lives until their send ends.
    auto owner =
        callback ? std::make_shared<const Owner>(Owner{std::move(callback), user, std::move(frameSent)}) : nullptr;
    std::lock_guard<std::mutex> guard(ownerLock_);
    owner_ = std::move(owner);
}

void PointOutput::SetDigitizer(std::shared_ptr<IDigitizerDevice> digitizer) {
    std::lock_guard<std::mutex> guard(ownerLock_);
    digitizer_ = std::move(digitizer);
}

std::shared_ptr<IDigitizerDevice> PointOutput::Digitizer() const {
    std::lock_guard<std::mutex> guard(ownerLock_);
    return digitizer_;
}

std::shared_ptr<const PointOutput::Owner> PointOutput::CurrentOwner() const {
    std::lock_guard<std::mutex> guard(ownerLock_);
    return owner_;
}

void PointOutput::OnTouchEvent(std::int32_t id, std::int32_t kind, float x, float y, float w, float h, float dx,
                               float dy) {
    averager_.Apply(w, h, id, kind);
    const auto a = static_cast<float>(area_.ledAreaWidth - area_.bezelWidthSum);
    const auto b = static_cast<float>(area_.ledAreaHeight - area_.bezelHeightSum);
    // Example: left 10, bezel left 4, width 820 and bezel sum 8 give A = 812, so x = 420 maps to
    // 406 x 32768 / 812 = 16384.
    const float nx = (x - static_cast<float>(area_.ledAreaLeft) - static_cast<float>(area_.bezelLeft)) * kOutputExtent / a;
    const float ny = (y - static_cast<float>(area_.ledAreaTop) - static_cast<float>(area_.bezelTop)) * kOutputExtent / b;
    const float nw = w * kOutputExtent / a;
    const float nh = h * kOutputExtent / b;
    const float ndx = std::fabs(dx * kOutputExtent / a);
    const float ndy = std::fabs(dy * kOutputExtent / b);
    if (dispatching_.load()) {
        QueueTouchForDispatcher(id, kind, nx, ny, nw, nh, ndx, ndy);
    } else {
        OutputTouch(id, kind, nx, ny, nw, nh, ndx, ndy);
    }
}

void PointOutput::EndFrame() {
    if (!frameBegun_.load()) {
        return;
    }
    // On the direct unsmoothed path this is the number the frame begin just took, so begin and end
    // match.
    const std::int32_t id = FrameCounter();
    if (dispatching_.load()) {
        QueueTouchForDispatcher(id, 5, 0, 0, 0, 0, 0, 0);
    } else {
        OutputTouch(id, 5, 0, 0, 0, 0, 0, 0);
    }
    // Cleared only after the end is handled, so OutputTouch treats the end as part of the frame.
    frameBegun_.store(false);
}

bool PointOutput::TransformChanged() {
    const std::uint32_t generation = transform_.Generation();
    // Several changes between two frames give a single true; only the frame thread uses
    // pointsGeneration_.
    if (generation == pointsGeneration_) {
        return false;
    }
    pointsGeneration_ = generation;
    return true;
}

void PointOutput::OutputTouch(std::int32_t id, std::int32_t kind, float x, float y, float w, float h, float dx,
                              float dy) {
    // Smoothing and interpolation start again from each touch's first point
    // in the new space, so that a touch held still does not stay where the
    // old transforms put it. Checked between frames only: a frame's points
    // all go the same way.
    if (!frameBegun_.load() && TransformChanged()) {
        smoother_.Restart();
        dispatch_.ForgetLastPoints();
    }
    transform_.ApplyReverseAndOrientation(x, y, w, h);
    transform_.ApplyCalibration(x, y);
    // The strategy sees the calibrated point and may switch the smoother's rule before this point
    // is smoothed.
    strategy_.OnPoint(id, kind, x, y);
    if (smooth_) {
        if (kind != 5) {
            frameBegun_.store(true);
            // Held in the smoother until the frame end; the frame begin record is sent later, by
            // SendFrame.
            smoother_.SmoothPoint(kind, id, x, w, dx, y, h, dy);
        } else {
            // The frames one frame end flushes are announced once, together.
            const std::vector<SmoothedFrame> frames = smoother_.FlushSmoothedFrames();
            for (std::size_t i = 0; i < frames.size(); ++i) {
                SendFrame(frames[i], i + 1 == frames.size());
            }
        }
        return;
    }
    if (!frameBegun_.load()) {
        SendFrameBegin(frameTime_.load());
        frameBegun_.store(true);
    }
    // The unsmoothed frame end also lands here, transformed like a point: under reverse X its (0,
    // 0) leaves as (32767, 0).
    SendTouchPoint(x, y, w, h, kind, id);
}

void PointOutput::QueueTouchForDispatcher(std::int32_t id, std::int32_t kind, float x, float y, float w, float h,
                                          float, float) {
    // Without an owner nothing is queued, not even the frame begin.
    if (!CurrentOwner()) {
        return;
    }
    if (!frameBegun_.load()) {
        DispatchTouchPoint begin;
        begin.type = 4;
        begin.frameTime = frameTime_.load();
        begin.x = static_cast<float>(begin.frameTime);
        // Tells the dispatcher thread to start its smoothing again at this frame, as OutputTouch
        // does on the direct path.
        begin.restart = TransformChanged();
        dispatcher_.Append(begin);
        frameBegun_.store(true);
    }
    // Points leave calibrated on this path too, as on the direct one.
    transform_.ApplyReverseAndOrientation(x, y, w, h);
    transform_.ApplyCalibration(x, y);
    DispatchTouchPoint point;
    point.id = id;
    point.type = kind;
    point.x = x;
    point.y = y;
    point.w = w;
    point.h = h;
    dispatcher_.Append(point);
}

void PointOutput::SendFrameBegin(std::uint32_t time) {
    antiJitter_.SetFrameStep(frameInterval_.load());
    if (!CurrentOwner()) {
        return;
    }
    // Counted only when an owner exists, so frames sent to nobody leave the counter alone; the
    // first frame sent is numbered 1.
    const std::uint32_t counter = frameCounter_.fetch_add(1) + 1;
    Send({static_cast<std::int32_t>(counter), kFrameBegin, static_cast<std::int32_t>(time), 0, 0, 0, Digitizer()},
         false);
}

void PointOutput::SendTouchPoint(float x, float y, float w, float h, std::int32_t type, std::int32_t id) {
    SendPoint(x, y, w, h, type, id, true);
}

void PointOutput::SendSmoothedFrame(const SmoothedFrame& points) {
    SendFrame(points, true);
}

void PointOutput::SendFrame(const SmoothedFrame& points, bool announce) {
    SendFrameBegin(frameTime_.load());
    for (const SmoothedPoint& p : points) {
        SendTouchPoint(p.x, p.y, p.w, p.h, p.type, p.id);
    }
    SendPoint(0, 0, 0, 0, kFrameEnd, FrameCounter(), announce);
}

void PointOutput::SendPoint(float x, float y, float w, float h, std::int32_t type, std::int32_t id, bool announce) {
    // The anti-jitter filter may move the point before truncation, for instance holding it where
    // it came down.
    antiJitter_.Filter(id, type, x, y, w, h);
    Send({id, type, Truncate(x), Truncate(y), Truncate(w), Truncate(h), Digitizer()}, announce);
}

void PointOutput::Send(const TouchPointData& record, bool announce) {
    const auto owner = CurrentOwner();
    if (!owner) {
        return;
    }
    dispatch_.Dispatch(record, owner->callback, owner->user);
    // Runs after dispatch_ returns, so after any interpolated frames it sent for this record.
    if (announce && record.type == kFrameEnd && owner->frameSent) owner->frameSent(owner->user);
}

}  // namespace KX_MT_Service
