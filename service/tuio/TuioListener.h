#pragma once

#include "service/tuio/TuioContainer.h"

namespace TUIO {

// Told of the changes of one received TUIO frame, then of its end.
class TuioListener {
public:
    virtual ~TuioListener() = default;
    virtual void OnObjectAdded(TuioObject* object) = 0;
    virtual void OnObjectUpdated(TuioObject* object) = 0;
    virtual void OnObjectRemoved(TuioObject* object) = 0;
    virtual void OnCursorAdded(TuioCursor* cursor) = 0;
    virtual void OnCursorUpdated(TuioCursor* cursor) = 0;
    virtual void OnCursorRemoved(TuioCursor* cursor) = 0;
    virtual void OnFrame(TuioTimeStamp time) = 0;
};

}  // namespace TUIO
