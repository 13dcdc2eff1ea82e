#pragma once

#include <atomic>

#include "service/input/engines/MousePosEngine.h"

namespace KX_MT_Service {

// Jumps to the point with absolute coordinates (0..65536 for the touch square).
class AbsoluteMousePosEngine final : public MousePosEngine {
public:
    explicit AbsoluteMousePosEngine(MouseEngineEnvironment environment) : environment_(std::move(environment)) {}

    void Move(std::int32_t x, std::int32_t y, const InputRecord& tmpl, bool force,
              std::vector<InputRecord>& list) override;

    // Added to the flags of every record (the virtual-desktop flag while the
    // output area is the whole desktop).
    void SetExtraFlag(std::uint32_t flag) { extraFlag_.store(flag); }
    std::uint32_t ExtraFlag() const { return extraFlag_.load(); }

private:
    MouseEngineEnvironment environment_;
    std::atomic<std::uint32_t> extraFlag_{0};
};

}  // namespace KX_MT_Service
