/*
 * Turns the TUIO client's cursor callbacks into one line per frame. Add, update and remove each
 * store the cursor's scaled position under its id, marked up only on removal. OnFrame then writes
 * every stored contact in id order, drops the ones marked up, and passes the line to the sink
 * unless it is empty or repeats the last one.
 */
#include "tools/tuio_watch/TuioTouchPrinter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "service/tuio/TuioContainer.h"

namespace KX_MT_Service {

TuioTouchPrinter::TuioTouchPrinter(LineSink sink) : sink_(std::move(sink)) {}

int TuioTouchPrinter::Scaled(float v) {
    // lround has no defined result for NaN or infinity, so those map to 0.
    if (!std::isfinite(v)) return 0;
    // 0.5 gives 16384, while 1.0 gives 32768 and is clamped to 32767.
    return static_cast<int>(std::clamp(std::lround(static_cast<double>(v) * 32768.0), 0L, 32767L));
}

void TuioTouchPrinter::Put(const TUIO::TuioCursor& cursor, bool up) {
    std::lock_guard<std::mutex> guard(lock_);
    contacts_[cursor.CursorId()] = {Scaled(cursor.X()), Scaled(cursor.Y()), up};
}

void TuioTouchPrinter::OnCursorAdded(TUIO::TuioCursor* cursor) {
    Put(*cursor, false);
}

void TuioTouchPrinter::OnCursorUpdated(TUIO::TuioCursor* cursor) {
    Put(*cursor, false);
}

void TuioTouchPrinter::OnCursorRemoved(TUIO::TuioCursor* cursor) {
    Put(*cursor, true);
}

void TuioTouchPrinter::OnFrame(TUIO::TuioTimeStamp) {
    std::string line;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = contacts_.begin(); it != contacts_.end();) {
            const Contact& c = it->second;
            if (!line.empty()) line += "   ";
            line += "id " + std::to_string(it->first) + (c.up ? " up" : " down") + " x " + std::to_string(c.x) +
                    " y " + std::to_string(c.y);
            // A removed cursor is printed as up in one frame and then forgotten.
            it = c.up ? contacts_.erase(it) : std::next(it);
        }
        if (line.empty() || line == last_) return;
        last_ = line;
    }
    // The sink is called after the lock is released.
    sink_(line);
}

}  // namespace KX_MT_Service
