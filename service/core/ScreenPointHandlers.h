#pragma once

#include <functional>

#include "commonlib/thread/DataHandlerThread.h"
#include "service/facade/GestureLayerBindings.h"
#include "service/screen/composite/CompositeScreenPoint.h"
#include "service/screen/grid/MultiDisplayScreenManager.h"

namespace KX_MT_Service {

// Hands a frame-begin or frame-end record to every member's digitizer.
using FrameMarkerSink = std::function<void(const CompositeScreenPoint& marker)>;

// The queue thread of composite points. The gate sees the whole-surface
// coordinates; the digitizer gets the member's own.
class CompositeScreenPointHandler : public DataHandlerThread<CompositeScreenPoint> {
public:
    CompositeScreenPointHandler(TouchPointFunction gate, FrameMarkerSink markers);
    ~CompositeScreenPointHandler() override;

protected:
    void handle(CompositeScreenPoint& point) override;

private:
    const TouchPointFunction gate_;
    const FrameMarkerSink markers_;
};

// The queue thread of multi-display points. The gate sees the whole-screen
// coordinates; the cell's digitizer gets the cell's own.
class MultiDisplayScreenPointHandler : public DataHandlerThread<MultiDisplayScreenPoint> {
public:
    MultiDisplayScreenPointHandler(TouchPointFunction gate, FrameMarkerSink markers);
    ~MultiDisplayScreenPointHandler() override;

protected:
    void handle(MultiDisplayScreenPoint& point) override;

private:
    const TouchPointFunction gate_;
    const FrameMarkerSink markers_;
};

}  // namespace KX_MT_Service
