#pragma once

#include <array>
#include <cstdint>

namespace KX_MT_Service {

// One contact of a frame in the frame's own 0..32767 space; id -1 when empty.
struct ScreenContact {
    std::int16_t id = -1;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const ScreenContact&) const = default;
};

// The contact table of one frame, indexed by contact id.
struct ScreenSnapshot {
    static constexpr int kSlotCount = 64;

    std::int32_t frameCount = 0;   // frame ends handled since construction
    std::int32_t activeCount = 0;  // contacts down now
    std::array<ScreenContact, kSlotCount> slots{};

    bool operator==(const ScreenSnapshot&) const = default;
};

}  // namespace KX_MT_Service
