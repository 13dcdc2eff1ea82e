#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace KX_MT_Service {

// One point of the frame in progress, in digitizer coordinates.
struct DigitizerContact {
    std::int32_t id = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t type = 0;  // 0 down, 1 move, 2 up

    bool operator==(const DigitizerContact&) const = default;
};

// The contact slots of one send step: the main list (status 7 touching, 6
// lifted) and, for every lifted contact, a second entry with status 4.
struct ContactReportBatch {
    static constexpr std::size_t kCapacity = 32;
    static constexpr std::size_t kSlotSize = 10;

    std::int32_t liftedCount = 0;
    std::int32_t count = 0;
    std::array<std::uint8_t, kCapacity * kSlotSize> main{};
    std::array<std::uint8_t, kCapacity * kSlotSize> lifted{};

    // The caller queues the batch once `count` reaches kCapacity.
    void Append(std::int32_t type, std::int32_t id, std::int32_t x, std::int32_t y, std::int32_t width,
                std::int32_t height);
};

// Per contact id, for the handwriting optimisation: what was sent last and
// where the stroke is heading.
struct WritingTrack {
    DigitizerContact last{-1, 0, 0, 0, 0, 0};
    DigitizerContact predicted{-1, 0, 0, 0, 0, 0};
    std::int32_t meanArea = 0;
    std::int32_t meanStepX = 0;
    std::int32_t meanStepY = 0;

    bool Empty() const { return last.id == -1; }
    void Start(const DigitizerContact& c);
    void Update(const DigitizerContact& c);
};

}  // namespace KX_MT_Service
