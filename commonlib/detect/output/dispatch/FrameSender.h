#pragma once

#include <cstdint>

#include "commonlib/detect/output/smooth/SmoothedPoint.h"

namespace KX_MT_Service {

// The send steps of a screen that the output dispatcher drives.
class FrameSender {
public:
    virtual ~FrameSender() = default;
    virtual void SendFrameBegin(std::uint32_t time) = 0;
    virtual void SendTouchPoint(float x, float y, float w, float h, std::int32_t type, std::int32_t id) = 0;
    virtual void SendSmoothedFrame(const SmoothedFrame& points) = 0;
    virtual std::int32_t FrameCounter() const = 0;
    // The transforms changed: points sent before lie in another space.
    virtual void ForgetSentPoints() = 0;
};

}  // namespace KX_MT_Service
