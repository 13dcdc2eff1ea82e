#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "service/input/executor/InputRecord.h"

namespace platform {
class WindowSystem;
}

namespace KX_MT_Service {

// Mouse flag groups the engines test.
inline constexpr std::uint32_t kMouseButtonDowns = 0x2A;
inline constexpr std::uint32_t kMouseButtonUps = 0x54;
inline constexpr std::uint32_t kMouseButtonBits = 0x7E;

// Mouse data of a located action: a button at the finger ("needlocated") and a
// move to the finger.
inline constexpr std::uint32_t kMouseDataLocatedButton = 1;
inline constexpr std::uint32_t kMouseDataLocatedMove = 9;

// What the engines read of the desktop: the display rotation and output-area
// mapping of touch points, and the pointer.
struct MouseEngineEnvironment {
    std::function<void(std::int32_t& x, std::int32_t& y)> rotate;
    std::function<void(std::int32_t& x, std::int32_t& y)> toPixels;
    platform::WindowSystem* cursor = nullptr;
};

// The process's display geometry and window system.
MouseEngineEnvironment SystemMouseEngineEnvironment();

// Turns a translator's mouse action (a target point in touch units and a
// template record) into the records the executor injects.
class MousePosEngine {
public:
    virtual ~MousePosEngine() = default;
    // A record to inject before the engine's first move of a gesture sequence.
    virtual bool Begin(InputRecord&) { return false; }
    virtual void Move(std::int32_t x, std::int32_t y, const InputRecord& tmpl, bool force,
                      std::vector<InputRecord>& list) = 0;
    // A record to inject at the end of the sequence.
    virtual bool End(InputRecord&) { return false; }
};

// The template with every button flag dropped and the move flag set.
InputRecord MoveOnlyCopy(const InputRecord& record);

// Appends a relative record, cut into steps of at most about 127 pixels.
void SplitRelativeMove(const InputRecord& record, std::vector<InputRecord>& list);

// The point (touch units) that the last Move of any engine was given.
void GetLastEnginePosition(std::int32_t& x, std::int32_t& y);
void SetLastEnginePosition(std::int32_t x, std::int32_t y);

}  // namespace KX_MT_Service
