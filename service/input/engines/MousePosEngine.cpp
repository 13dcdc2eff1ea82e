/*
 * Holds what every mouse position engine shares: the system environment it reads, the move-only
 * copy sent before a press, the cutting of long relative moves into steps, and the last target
 * point of any engine. That point is one process-wide atomic, written by each engine's Move and
 * readable from any thread.
 */
#include "service/input/engines/MousePosEngine.h"

#include <atomic>
#include <cmath>

#include "commonlib/system/ScreenGeometry.h"
#include "platform/window/WindowSystem.h"

namespace KX_MT_Service {
namespace {

// The largest delta length one relative record may carry.
constexpr float kMaxRelativeStep = 127.0f;

// Both halves in one word, so that a reader never sees half of a store.
std::atomic<std::uint64_t> lastEnginePosition{0};

}  // namespace

MouseEngineEnvironment SystemMouseEngineEnvironment() {
    MouseEngineEnvironment environment;
    // The lambdas forward to the process's display rotation and output-area mapping.
    environment.rotate = [](std::int32_t& x, std::int32_t& y) { RotateToDisplayOrientation(x, y); };
    environment.toPixels = [](std::int32_t& x, std::int32_t& y) { MapToScreenPixels(x, y); };
    environment.cursor = &platform::SystemWindowSystem();
    return environment;
}

InputRecord MoveOnlyCopy(const InputRecord& record) {
    InputRecord copy = record;
    // Clears every button bit and sets the move bit, keeping position, data and the other flags.
    copy.mi.dwFlags = (record.mi.dwFlags & ~kMouseButtonBits) | platform::kMouseMove;
    return copy;
}

void SplitRelativeMove(const InputRecord& record, std::vector<InputRecord>& list) {
    const float dx = static_cast<float>(record.mi.dx);
    const float dy = static_cast<float>(record.mi.dy);
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length <= kMaxRelativeStep) {
        list.push_back(record);
        return;
    }
    // One step more than the whole 127-pixel lengths: length 300 gives 2 + 1 = 3 steps of 100.
    const auto steps = static_cast<std::int32_t>(1 + static_cast<std::int64_t>(length / kMaxRelativeStep));
    InputRecord step = record;
    step.mi.dx = record.mi.dx / steps;
    step.mi.dy = record.mi.dy / steps;
    for (std::int32_t i = 0; i < steps; ++i) {
        list.push_back(step);
    }
    // Division truncates toward zero, so this remainder makes the records sum to the full delta;
    // it is appended even when zero, as (0, 0) for 300, and (-1, 1) for (-301, 7).
    step.mi.dx = record.mi.dx % steps;
    step.mi.dy = record.mi.dy % steps;
    list.push_back(step);
}

void GetLastEnginePosition(std::int32_t& x, std::int32_t& y) {
    const std::uint64_t packed = lastEnginePosition.load();
    // x is the high 32 bits and y the low; going through uint32 lets negative values round-trip.
    x = static_cast<std::int32_t>(static_cast<std::uint32_t>(packed >> 32));
    y = static_cast<std::int32_t>(static_cast<std::uint32_t>(packed));
}

void SetLastEnginePosition(std::int32_t x, std::int32_t y) {
    lastEnginePosition.store((static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) |
                             static_cast<std::uint32_t>(y));
}

}  // namespace KX_MT_Service
