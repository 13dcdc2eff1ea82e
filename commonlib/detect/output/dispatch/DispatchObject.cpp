/*
 * Forwards a screen's touch records to a callback, either one at a time or, while the interpolate
 * count is above 0, buffered per frame and preceded by generated in-between frames. Dispatch reads
 * the atomic count only between frames. It then sends each record at once or passes it to
 * SendInterpolated, which sorts downs, moves and ups into lists until the frame's end calls
 * SendFrame. SendFrame builds the stepped frames from lastPoints_, sends the real frame, then
 * updates lastPoints_ and empties the lists. Begin and End build the frame markers and number them
 * with frameNumber_.
 */
#include "commonlib/detect/output/dispatch/DispatchObject.h"

#include <cmath>
#include <limits>

namespace KX_MT_Service {

namespace {

// Nearest integer, halves upward, kept inside int32.
std::int32_t RoundHalfUp(float v) {
    // Working in double lets the int32 limits be compared exactly; floor(v + 0.5) turns 2.5 into 3
    // and -2.5 into -2.
    const double r = std::floor(static_cast<double>(v) + 0.5);
    // The negated comparison sends a NaN here too, so it returns the minimum.
    if (!(r > std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (r >= std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(r);
}

struct Step {
    float x, y, w, h;
};

}  // namespace

void DispatchObject::SetInterpolateCount(std::int32_t count) {
    count_.store(count);
}

void DispatchObject::Dispatch(const TouchPointData& record, const TouchPointCallback& callback, void* user) {
    // A count set in the middle of a frame waits for the next one, but a begin that arrives after
    // a lost end still takes the new count.
    if (!inFrame_ || record.type == kFrameBegin) {
        TakeCount(callback, user);
    }
    if (frameCount_ > 0) {
        SendInterpolated(frameCount_, record, callback, user);
    } else if (callback) {
        callback(&record, user);
    }
    // Any record but an end leaves a frame open, so a touch that arrives without a begin opens
    // one.
    inFrame_ = record.type != kFrameEnd;
}

void DispatchObject::TakeCount(const TouchPointCallback& callback, void* user) {
    const std::int32_t count = count_.load();
    if (count == frameCount_) {
        return;
    }
    // What a frame left without its end is sent as it was meant to be, so
    // that its ups reach the owner and its records are not replayed later.
    if (frameCount_ > 0 && !(downs_.empty() && moves_.empty() && ups_.empty())) {
        SendFrame(frameCount_, callback, user);
    }
    // Direct sending keeps no last points: those held now would be stale once
    // interpolation starts again.
    if (count <= 0) {
        lastPoints_.clear();
    }
    frameCount_ = count;
}

TouchPointData DispatchObject::Begin() {
    TouchPointData begin = storedBegin_;
    // Each frame sent while interpolating, in-between or real, takes the next number as its id,
    // and the other fields of the stored begin, such as a time in x, are kept.
    begin.id = static_cast<std::int32_t>(++frameNumber_);
    return begin;
}

TouchPointData DispatchObject::End() const {
    TouchPointData end = storedBegin_;
    end.type = kFrameEnd;
    end.id = static_cast<std::int32_t>(frameNumber_);
    end.x = end.y = end.w = end.h = 0;
    return end;
}

void DispatchObject::SendInterpolated(std::int32_t count, const TouchPointData& record,
                                      const TouchPointCallback& callback, void* user) {
    switch (record.type) {
    case kTouchDown:
        downs_.push_back(record);
        break;
    case kTouchMove:
        moves_.push_back(record);
        break;
    case kTouchUp:
        ups_.push_back(record);
        break;
    case kFrameBegin:
        storedBegin_ = record;
        break;
    case kFrameEnd:
        SendFrame(count, callback, user);
        break;
    // Records of any other type are dropped while interpolating.
    default:
        break;
    }
}

void DispatchObject::SendFrame(std::int32_t count, const TouchPointCallback& callback, void* user) {
    auto send = [&](const TouchPointData& point) {
        if (callback) {
            callback(&point, user);
        }
    };
    std::vector<TouchPointData> work;
    std::vector<Step> steps;
    // With count 1 the gap is split in two: a move from 100 to 110 steps by 5, so the in-between
    // frame sends 105 and the real frame sends 110.
    const float parts = static_cast<float>(count) + 1;
    // Downs are not stepped; each move and up is paired with its step by its index in work and
    // steps.
    for (const auto* list : {&moves_, &ups_}) {
        for (const TouchPointData& current : *list) {
            // A finger never sent before starts from where it is now rather
            // than from the corner.
            auto found = lastPoints_.find(current.id);
            const TouchPointData& last = found != lastPoints_.end() ? found->second : current;
            work.push_back(last);
            steps.push_back({(static_cast<float>(current.x) - static_cast<float>(last.x)) / parts,
                             (static_cast<float>(current.y) - static_cast<float>(last.y)) / parts,
                             (static_cast<float>(current.w) - static_cast<float>(last.w)) / parts,
                             (static_cast<float>(current.h) - static_cast<float>(last.h)) / parts});
        }
    }
    // A frame with only downs, or with no touches, gets no in-between frames but still sends its
    // begin and end.
    if (!work.empty()) {
        for (std::int32_t frame = 0; frame < count; ++frame) {
            send(Begin());
            for (std::size_t i = 0; i < work.size(); ++i) {
                TouchPointData& point = work[i];
                // Each value rounds from the previous rounded value, so with count 3 a move from
                // 100 to 102 sends 101, 102 and 103 before the real 102.
                point.x = RoundHalfUp(static_cast<float>(point.x) + steps[i].x);
                point.y = RoundHalfUp(static_cast<float>(point.y) + steps[i].y);
                point.w = RoundHalfUp(static_cast<float>(point.w) + steps[i].w);
                point.h = RoundHalfUp(static_cast<float>(point.h) + steps[i].h);
                // Ups go out as moves here, so the finger stays down until the real frame lifts
                // it.
                point.type = kTouchMove;
                send(point);
            }
            send(End());
        }
    }
    // The real frame sends downs, then moves, then ups, whatever order they arrived in.
    send(Begin());
    for (const auto* list : {&downs_, &moves_, &ups_}) {
        for (const TouchPointData& point : *list) {
            send(point);
        }
    }
    send(End());
    // A down replaces what a lost up left behind.
    for (const TouchPointData& point : downs_) {
        lastPoints_.insert_or_assign(point.id, point);
    }
    for (const TouchPointData& point : moves_) {
        lastPoints_.insert_or_assign(point.id, point);
    }
    // Ups are erased after downs and moves are stored, so a finger that goes down and up in the
    // same frame is not kept.
    for (const TouchPointData& point : ups_) {
        lastPoints_.erase(point.id);
    }
    // Empty lists keep TakeCount from sending this frame a second time.
    downs_.clear();
    moves_.clear();
    ups_.clear();
}

}  // namespace KX_MT_Service
