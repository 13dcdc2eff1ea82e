#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "commonlib/point/TouchPointData.h"

namespace KX_MT_Service {

// Where a screen's records go: the owner's callback, with its user value. The
// record is valid during the call only.
using TouchPointCallback = std::function<void(const TouchPointData* point, void* user)>;
using FrameSentCallback = std::function<void(void* user)>;

// Hands a screen's records to its owner, either at once or, with an
// interpolate count above 0, a frame at a time preceded by intermediate frames
// that step each moving finger from where it was last sent.
class DispatchObject {
public:
    // 0 sends directly; above 0 interpolates that many frames. A frame's
    // property sets it on the frame's thread while a dispatcher thread may send.
    // A frame keeps the count it began with; the new one applies from the next.
    void SetInterpolateCount(std::int32_t count);
    std::int32_t InterpolateCount() const { return count_.load(); }

    void Dispatch(const TouchPointData& record, const TouchPointCallback& callback, void* user);

    bool HasLastPoint(std::int32_t id) const { return lastPoints_.count(id) != 0; }
    // The points sent so far no longer count as where the fingers were: the
    // next frame steps each finger from where it is then.
    void ForgetLastPoints() { lastPoints_.clear(); }

private:
    void TakeCount(const TouchPointCallback& callback, void* user);
    void SendInterpolated(std::int32_t count, const TouchPointData& record, const TouchPointCallback& callback,
                          void* user);
    void SendFrame(std::int32_t count, const TouchPointCallback& callback, void* user);
    TouchPointData Begin();
    TouchPointData End() const;

    std::atomic<std::int32_t> count_{0};
    // The count of the frame being sent, taken at its begin, or at its first
    // record when that is not a begin.
    std::int32_t frameCount_ = 0;
    bool inFrame_ = false;
    std::uint32_t frameNumber_ = 0;
    std::map<std::int32_t, TouchPointData> lastPoints_;
    std::vector<TouchPointData> downs_;
    std::vector<TouchPointData> moves_;
    std::vector<TouchPointData> ups_;
    TouchPointData storedBegin_{-1, -1, 0, 0, 0, 0, nullptr};
};

}  // namespace KX_MT_Service
