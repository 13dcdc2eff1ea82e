#pragma once

#include <mutex>

#include "service/input/engines/MousePosEngine.h"

namespace KX_MT_Service {

// Moves by relative steps from where it last put the pointer and re-reads the
// pointer after a button release. Translators and their glide threads share one
// engine, so its state is guarded.
class RelativeMousePosEngine : public MousePosEngine {
public:
    explicit RelativeMousePosEngine(MouseEngineEnvironment environment) : environment_(std::move(environment)) {}

    bool Begin(InputRecord& record) override;
    void Move(std::int32_t x, std::int32_t y, const InputRecord& tmpl, bool force,
              std::vector<InputRecord>& list) override;
    bool End(InputRecord& record) override;

protected:
    // The pixel of a touch point: rotated, then mapped to the output area.
    void PixelPoint(std::int32_t& x, std::int32_t& y) const;
    // Sets the record's motion from the last pixel to the point's pixel, which
    // becomes the last pixel.
    void MoveDelta(std::int32_t x, std::int32_t y, InputRecord& record);
    // Reads the pointer into the last pixel; false (logged) when it cannot be read.
    bool ReadCursor();

    MouseEngineEnvironment environment_;
    std::mutex lock_;
    bool reanchor_ = false;
    std::int32_t lastX_ = 0;
    std::int32_t lastY_ = 0;
};

// Relative steps that re-anchor on the finger instead of on the pointer, so that
// a new action starts where the finger is without a jump.
class ABS_RelativeMousePosEngine final : public RelativeMousePosEngine {
public:
    using RelativeMousePosEngine::RelativeMousePosEngine;

    void Move(std::int32_t x, std::int32_t y, const InputRecord& tmpl, bool force,
              std::vector<InputRecord>& list) override;

private:
    // Moves the real pointer to the point first.
    void Reanchor(const InputRecord& record, std::int32_t x, std::int32_t y, std::vector<InputRecord>& list);
};

}  // namespace KX_MT_Service
