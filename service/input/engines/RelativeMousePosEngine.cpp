/*
 * Implements the two relative mouse engines, which turn target points into pointer deltas. Both
 * keep a pixel anchor (lastX_, lastY_) under lock_: Move converts the touch point to pixels with
 * PixelPoint, sends the difference from the anchor through SplitRelativeMove and moves the anchor
 * to the point. reanchor_ decides when the anchor is reset: RelativeMousePosEngine reads the real
 * pointer after Begin or a release, while ABS_RelativeMousePosEngine puts the anchor on the finger
 * and reads the pointer only for located actions. Begin and End wrap a sequence in command
 * records.
 */
#include "service/input/engines/RelativeMousePosEngine.h"

#include <cerrno>

#include "commonlib/log/ErrorLog.h"
#include "platform/window/WindowSystem.h"

namespace KX_MT_Service {

bool RelativeMousePosEngine::Begin(InputRecord& record) {
    std::lock_guard<std::mutex> guard(lock_);
    reanchor_ = true;
    record = platform::MakeCommandRecord(kCommandRelativeMouse, kRelativeMouseBegin);
    return true;
}

bool RelativeMousePosEngine::End(InputRecord& record) {
    std::lock_guard<std::mutex> guard(lock_);
    // A Move after End no longer reads the pointer first.
    reanchor_ = false;
    record = platform::MakeCommandRecord(kCommandRelativeMouse, kRelativeMouseEnd);
    return true;
}

void RelativeMousePosEngine::PixelPoint(std::int32_t& x, std::int32_t& y) const {
    // Rotation first, then the output-area mapping, giving screen pixels, the units the pointer is
    // read in.
    environment_.rotate(x, y);
    environment_.toPixels(x, y);
}

void RelativeMousePosEngine::MoveDelta(std::int32_t x, std::int32_t y, InputRecord& record) {
    PixelPoint(x, y);
    // The delta is taken from the anchor, which then moves to the point, so moves chain: (110,
    // 120) then (210, 220) gives (100, 100).
    record.mi.dx = x - lastX_;
    record.mi.dy = y - lastY_;
    lastX_ = x;
    lastY_ = y;
}

bool RelativeMousePosEngine::ReadCursor() {
    int x = 0;
    int y = 0;
    // Cleared so the logged errno belongs to this read.
    errno = 0;
    // On failure the anchor is left as it was and false is returned.
    if (environment_.cursor == nullptr || !environment_.cursor->CursorPosition(x, y)) {
        GetErrorLog().LogError(" get cursor pos error, @@:%d \n", errno);
        return false;
    }
    lastX_ = x;
    lastY_ = y;
    return true;
}

void RelativeMousePosEngine::Move(std::int32_t x, std::int32_t y, const InputRecord& tmpl, bool,
                                  std::vector<InputRecord>& list) {
    std::lock_guard<std::mutex> guard(lock_);
    // Only the first Move after Begin or a release; a failed read keeps the old anchor.
    if (reanchor_) {
        ReadCursor();
        reanchor_ = false;
    }
    InputRecord record = tmpl;
    // Relative records must not carry the absolute flag, whatever the template held.
    record.mi.dwFlags &= ~platform::kMouseAbsolute;
    MoveDelta(x, y, record);
    // The pointer travels to the point as move-only records and the press carries no offset, so it
    // lands where the travel ended.
    if (record.mi.dwFlags & kMouseButtonDowns) {
        SplitRelativeMove(MoveOnlyCopy(record), list);
        record.mi.dx = 0;
        record.mi.dy = 0;
    } else if (record.mi.dwFlags & kMouseButtonUps) {
        reanchor_ = true;
        record.mi.dx = 0;
        record.mi.dy = 0;
    }
    SplitRelativeMove(record, list);
    // The touch point as given, not the pixel point.
    SetLastEnginePosition(x, y);
}

void ABS_RelativeMousePosEngine::Reanchor(const InputRecord& record, std::int32_t x, std::int32_t y,
                                          std::vector<InputRecord>& list) {
    // Without a readable pointer nothing is appended and the anchor stays as it was.
    if (!ReadCursor()) {
        return;
    }
    InputRecord step = record;
    MoveDelta(x, y, step);
    // Travel from the real pointer to the finger as move-only records, keeping the template's
    // data.
    SplitRelativeMove(MoveOnlyCopy(step), list);
}

void ABS_RelativeMousePosEngine::Move(std::int32_t x, std::int32_t y, const InputRecord& tmpl, bool force,
                                      std::vector<InputRecord>& list) {
    std::lock_guard<std::mutex> guard(lock_);
    // force, or the first Move after a release, anchors on the finger itself, so a plain move then
    // has zero delta.
    if (reanchor_ || force) {
        std::int32_t px = x;
        std::int32_t py = y;
        PixelPoint(px, py);
        lastX_ = px;
        lastY_ = py;
        reanchor_ = false;
    }
    InputRecord record = tmpl;
    record.mi.dwFlags &= ~platform::kMouseAbsolute;
    // A located press first brings the real pointer to the finger; any other press only moves the
    // anchor there, sending no travel, so it presses wherever the pointer already is.
    if (record.mi.dwFlags & kMouseButtonDowns) {
        if (tmpl.mi.mouseData == kMouseDataLocatedButton) {
            Reanchor(record, x, y, list);
        } else {
            std::int32_t px = x;
            std::int32_t py = y;
            PixelPoint(px, py);
            lastX_ = px;
            lastY_ = py;
        }
        record.mi.dx = 0;
        record.mi.dy = 0;
    } else if (record.mi.dwFlags & kMouseButtonUps) {
        record.mi.dx = 0;
        record.mi.dy = 0;
        reanchor_ = true;
    } else if (tmpl.mi.mouseData == kMouseDataLocatedMove) {
        Reanchor(record, x, y, list);
        record.mi.dx = 0;
        record.mi.dy = 0;
    } else {
        MoveDelta(x, y, record);
    }
    SplitRelativeMove(record, list);
    SetLastEnginePosition(x, y);
}

}  // namespace KX_MT_Service
