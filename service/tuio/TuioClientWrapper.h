#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "service/tuio/CoordinateConverter.h"
#include "service/tuio/TuioInterfaces.h"
#include "service/tuio/TuioListener.h"

namespace platform {
class Clock;
}

namespace KX_MT_Service {

// Turns the cursor changes of a TUIO source into touch records: per frame with
// changes a frame begin, one record per live touch (down in its first frame,
// move afterwards, up once) in ascending id, and a frame end.
class TuioClientWrapper : public IKXTuioClient, public TUIO::TuioListener {
public:
    // The clock stamps frame begins; not owned, the system clock when null.
    explicit TuioClientWrapper(DisplayRotation rotation = {}, platform::Clock* clock = nullptr);

    void SetCallback(TouchRecordCallback callback, void* user) override;
    void SetCoordinateMode(int mode) override;

    void OnObjectAdded(TUIO::TuioObject*) override {}
    void OnObjectUpdated(TUIO::TuioObject*) override {}
    void OnObjectRemoved(TUIO::TuioObject*) override {}
    void OnCursorAdded(TUIO::TuioCursor* cursor) override;
    void OnCursorUpdated(TUIO::TuioCursor* cursor) override;
    void OnCursorRemoved(TUIO::TuioCursor* cursor) override;
    void OnFrame(TUIO::TuioTimeStamp time) override;

protected:
    platform::Clock* Clock() const { return clock_; }

private:
    static bool IsBlank(const TUIO::TuioCursor& cursor);
    void Store(const TUIO::TuioCursor& cursor, std::int32_t type);

    bool changed_ = false;
    std::int32_t frameCounter_ = 0;
    TouchRecordCallback callback_ = nullptr;
    void* user_ = nullptr;
    std::set<std::int32_t> reported_;
    std::map<std::int32_t, TouchPointData> records_;
    CoordinateConverter converter_;
    platform::Clock* clock_;
};

}  // namespace KX_MT_Service
