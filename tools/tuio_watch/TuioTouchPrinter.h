#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "service/tuio/TuioListener.h"

namespace KX_MT_Service {

// Turns the cursor frames of a TUIO stream into one line per frame, in the
// form the digitizer log follower prints: "id <n> down|up x <x> y <y>" for
// every cursor, in the 0..32767 space, three spaces between cursors. A
// cursor is down while it is alive and up in the frame that ends it; a line
// equal to the one before is not repeated.
class TuioTouchPrinter : public TUIO::TuioListener {
public:
    using LineSink = std::function<void(const std::string& line)>;
    explicit TuioTouchPrinter(LineSink sink);

    void OnObjectAdded(TUIO::TuioObject*) override {}
    void OnObjectUpdated(TUIO::TuioObject*) override {}
    void OnObjectRemoved(TUIO::TuioObject*) override {}
    void OnCursorAdded(TUIO::TuioCursor* cursor) override;
    void OnCursorUpdated(TUIO::TuioCursor* cursor) override;
    void OnCursorRemoved(TUIO::TuioCursor* cursor) override;
    void OnFrame(TUIO::TuioTimeStamp time) override;

    // A position of the stream (0..1) in the 0..32767 space.
    static int Scaled(float v);

private:
    struct Contact {
        int x = 0;
        int y = 0;
        bool up = false;
    };
    void Put(const TUIO::TuioCursor& cursor, bool up);

    LineSink sink_;
    std::mutex lock_;
    std::map<std::int32_t, Contact> contacts_;
    std::string last_;
};

}  // namespace KX_MT_Service
