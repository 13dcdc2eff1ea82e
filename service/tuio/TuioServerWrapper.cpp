/*
 * Bridges touch points to TuioUdpSender. PushTouchPoint queues them, and the queue thread passes
 * each one to handle. There, under one mutex, the point becomes an added, moved or removed cursor,
 * or a frame boundary. Start builds the sender from the targets added so far; Stop tears it down
 * and forgets the targets.
 */
#include "service/tuio/TuioServerWrapper.h"

namespace KX_MT_Service {

TuioServerWrapper::TuioServerWrapper(DisplayRotation rotation, std::shared_ptr<SendingPorts> ownPorts)
    : converter_(std::move(rotation)), ownPorts_(std::move(ownPorts)) {
    SetThreadName("tuio-out");
    // Caps the queue of touch points waiting for the thread at kOutsideRecordQueueLimit.
    SetLimit(kOutsideRecordQueueLimit);
}

// Stopping on destruction sends the closing bundles and joins the thread while the members still
// exist.
TuioServerWrapper::~TuioServerWrapper() { Stop(); }

int TuioServerWrapper::AddTarget(const char* host, int port) {
    if (!host) return -1;
    std::lock_guard<std::mutex> guard(lock_);
    // Duplicate targets are kept, so the same host and port added twice gets every bundle twice.
    targets_.push_back({host, port});
    return 0;
}

void TuioServerWrapper::SetCoordinateMode(int mode) {
    std::lock_guard<std::mutex> guard(lock_);
    converter_.SetCoordinateMode(mode);
}

void TuioServerWrapper::PushTouchPoint(std::int32_t id, std::int32_t type, std::int32_t x, std::int32_t y,
                                       std::int32_t width, std::int32_t height) {
    // The id is narrowed to 16 bits, so ids that differ only above bit 15 share one cursor.
    Push(TouchPoint{static_cast<std::int16_t>(id), x, y, width, height, type});
}

int TuioServerWrapper::Start() {
    int failed;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A second Start, before any Stop, is refused.
        if (sender_) return -1;
        sender_ = std::make_unique<TuioUdpSender>(targets_, ownPorts_);
        // Targets that failed are already left out of the sender; the count only decides the
        // return value.
        failed = sender_->FailedTargets();
    }
    // The thread starts outside the lock, because handle takes the same mutex.
    if (DataHandlerThread<TouchPoint>::Start() != 0) {
        GetErrorLog().LogError("tuio server handle thread run fail\n");
        return -1;
    }
    return failed == 0 ? 0 : -1;
}

void TuioServerWrapper::Stop() {
    // The thread is stopped first, so no handle call can run while the sender is torn down below.
    DataHandlerThread<TouchPoint>::Stop();
    std::lock_guard<std::mutex> guard(lock_);
    // Every live cursor is removed and the full state is sent, so receivers see an empty alive
    // list with fseq -1 rather than touches that stay down.
    if (sender_ && sender_->IsConnected()) {
        for (auto& [id, cursor] : cursors_) sender_->RemoveCursor(cursor);
        sender_->SendFullState();
    }
    cursors_.clear();
    // The sender's destructor sends two more empty bundles and releases its ports from the shared
    // list.
    sender_.reset();
    // Targets are cleared, so a restart must add them again; otherwise each start would add a
    // second copy of each target.
    targets_.clear();
}

void TuioServerWrapper::AddOrMove(const TouchPoint& point) {
    float fx, fy;
    // Converted on every point, even a move that the sender ignores because it comes in the same
    // frame as an earlier one.
    converter_.ToNormalised(point.x, point.y, fx, fy);
    auto it = cursors_.find(point.id);
    if (it == cursors_.end()) {
        cursors_[point.id] = sender_->AddCursor(fx, fy);
    } else {
        sender_->UpdateCursor(it->second, fx, fy);
    }
}

void TuioServerWrapper::handle(TouchPoint& point) {
    std::lock_guard<std::mutex> guard(lock_);
    // Points that arrive before Start, after Stop, or while no target could be opened are dropped.
    if (!sender_ || !sender_->IsConnected()) return;
    switch (point.type) {
        case kTouchDown:
            // A repeated down of a live id is ignored and does not move the cursor.
            if (!cursors_.count(point.id)) AddOrMove(point);
            break;
        case kTouchMove:
            // A move of an id not yet seen adds it as a new cursor.
            AddOrMove(point);
            break;
        case kTouchUp:
            // An up for an unknown id is ignored.
            if (auto it = cursors_.find(point.id); it != cursors_.end()) {
                sender_->RemoveCursor(it->second);
                cursors_.erase(it);
            }
            break;
        case kFrameBegin:
            // Each frame is stamped with the session time, which the sender uses to tell which
            // cursors changed in this frame.
            sender_->BeginFrame(TUIO::TuioTimeStamp::SessionTime());
            break;
        case kFrameEnd:
            // Cursors that did not move in this frame are stopped before the frame is sent.
            sender_->StopIdleCursors();
            sender_->CommitFrame();
            break;
        default:
            break;
    }
}

}  // namespace KX_MT_Service
