/*
 * Two queue threads send each point through a gate and then either to a frame-marker sink or to
 * the point's own digitizer. They differ only in which coordinate set each side receives: the
 * composite gate gets the second set and its digitizer the first, and the grid does the reverse.
 */
#include "service/core/ScreenPointHandlers.h"

#include <utility>

namespace KX_MT_Service {

namespace {

bool IsFrameMarker(std::int32_t type) {
    return type == kFrameBegin || type == kFrameEnd;
}

}  // namespace

CompositeScreenPointHandler::CompositeScreenPointHandler(TouchPointFunction gate, FrameMarkerSink markers)
    : gate_(std::move(gate)), markers_(std::move(markers)) {
    SetThreadName("composite-out");
}

CompositeScreenPointHandler::~CompositeScreenPointHandler() {
    // Stops the thread before gate_ and markers_ are destroyed.
    Stop();
}

void CompositeScreenPointHandler::handle(CompositeScreenPoint& point) {
    // A missing gate, or one that refuses, drops the point, frame markers included.
    if (!gate_ || !gate_(point.id, point.type, point.x2, point.y2, point.width2, point.height2)) {
        return;
    }
    if (IsFrameMarker(point.type)) {
        if (markers_) {
            markers_(point);
        }
    } else if (point.digitizer) {
        point.digitizer->OnTouch(point.id, point.type, point.x, point.y, point.width, point.height);
    }
}

MultiDisplayScreenPointHandler::MultiDisplayScreenPointHandler(TouchPointFunction gate, FrameMarkerSink markers)
    : gate_(std::move(gate)), markers_(std::move(markers)) {
    SetThreadName("grid-out");
}

MultiDisplayScreenPointHandler::~MultiDisplayScreenPointHandler() {
    Stop();
}

void MultiDisplayScreenPointHandler::handle(MultiDisplayScreenPoint& point) {
    if (!gate_ || !gate_(point.id, point.type, point.x, point.y, point.width, point.height)) {
        return;
    }
    if (IsFrameMarker(point.type)) {
        if (markers_) {
            markers_(point);
        }
    } else if (point.digitizer) {
        point.digitizer->OnTouch(point.id, point.type, point.x2, point.y2, point.width2, point.height2);
    }
}

}  // namespace KX_MT_Service
