/*
 * Buffers the cursor changes of one TUIO frame as touch records keyed by cursor id, and at the
 * frame's end hands them to the callback between a frame begin and a frame end. Blank cursors are
 * never reported as down, and a move before delivery keeps the down. After each delivered frame,
 * ups are dropped and downs become moves, so live touches are sent again as moves in every later
 * frame with changes.
 */
#include "service/tuio/TuioClientWrapper.h"

#include "platform/clock/Clock.h"

namespace KX_MT_Service {

TuioClientWrapper::TuioClientWrapper(DisplayRotation rotation, platform::Clock* clock)
    : converter_(std::move(rotation)), clock_(clock ? clock : &platform::SystemClock()) {}

void TuioClientWrapper::SetCallback(TouchRecordCallback callback, void* user) {
    callback_ = callback;
    user_ = user;
}

void TuioClientWrapper::SetCoordinateMode(int mode) { converter_.SetCoordinateMode(mode); }

bool TuioClientWrapper::IsBlank(const TUIO::TuioCursor& cursor) {
    return cursor.X() == 0 && cursor.Y() == 0 && cursor.MotionSpeed() == 0 && cursor.MotionAccel() == 0;
}

// With no callback nothing is stored, so records_ stays empty and a later removal of an unreported
// touch is skipped.
void TuioClientWrapper::Store(const TUIO::TuioCursor& cursor, std::int32_t type) {
    if (!callback_) return;
    TouchPointData record;
    record.id = cursor.CursorId();
    record.type = type;
    converter_.ToTouch(cursor.X(), cursor.Y(), record.x, record.y);
    auto it = records_.find(record.id);
    // A down not yet delivered stays a down when the touch moves before the frame ends.
    if (type == kTouchMove && it != records_.end() && it->second.type == kTouchDown) record.type = kTouchDown;
    records_[record.id] = record;
}

void TuioClientWrapper::OnCursorAdded(TUIO::TuioCursor* cursor) {
    if (IsBlank(*cursor)) return;
    changed_ = true;
    reported_.insert(cursor->CursorId());
    Store(*cursor, kTouchDown);
}

void TuioClientWrapper::OnCursorUpdated(TUIO::TuioCursor* cursor) {
    if (IsBlank(*cursor)) return;
    changed_ = true;
    // A cursor first seen non-blank on an update, because its add was blank, gets a down; the move
    // stored next keeps it a down.
    if (reported_.insert(cursor->CursorId()).second) Store(*cursor, kTouchDown);
    Store(*cursor, kTouchMove);
}

void TuioClientWrapper::OnCursorRemoved(TUIO::TuioCursor* cursor) {
    // A removal is never filtered by position: a swallowed up would leave the
    // touch down. Only a touch that was never reported has nothing to release.
    const bool reported = reported_.erase(cursor->CursorId()) != 0;
    if (!reported && !records_.count(cursor->CursorId())) return;
    changed_ = true;
    Store(*cursor, kTouchUp);
}

void TuioClientWrapper::OnFrame(TUIO::TuioTimeStamp) {
    if (!changed_) return;
    if (callback_) {
        TouchPointData begin;
        begin.id = frameCounter_;
        begin.type = kFrameBegin;
        // The frame begin carries the clock's milliseconds in x, converted to a 32-bit integer.
        begin.x = static_cast<std::int32_t>(clock_->NowMs());
        callback_(&begin, user_);
        for (const auto& [id, record] : records_) callback_(&record, user_);
        TouchPointData end;
        end.id = frameCounter_;
        end.type = kFrameEnd;
        callback_(&end, user_);
    }
    ++frameCounter_;
    changed_ = false;
    for (auto it = records_.begin(); it != records_.end();) {
        if (it->second.type == kTouchUp) {
            it = records_.erase(it);
        } else {
            if (it->second.type == kTouchDown) it->second.type = kTouchMove;
            ++it;
        }
    }
}

}  // namespace KX_MT_Service
