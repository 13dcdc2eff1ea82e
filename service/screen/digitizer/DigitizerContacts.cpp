/*
 * Encodes contacts into 10-byte report slots and keeps the halving averages that predict where a
 * written stroke goes next.
 */
#include "service/screen/digitizer/DigitizerContacts.h"

namespace KX_MT_Service {

namespace {

// Layout is status, then id + 1, then x, y, width and height as little-endian 16-bit pairs; x =
// 300 gives bytes 0x2C, 0x01, and bits above 16 are dropped.
void WriteSlot(std::uint8_t* slot, std::uint8_t status, std::int32_t id, std::int32_t x, std::int32_t y,
               std::int32_t width, std::int32_t height) {
    slot[0] = status;
    slot[1] = static_cast<std::uint8_t>(id + 1);
    const std::int32_t values[] = {x, y, width, height};
    for (int i = 0; i < 4; ++i) {
        slot[2 + 2 * i] = static_cast<std::uint8_t>(values[i] & 0xFF);
        slot[3 + 2 * i] = static_cast<std::uint8_t>((values[i] >> 8) & 0xFF);
    }
}

}  // namespace

void ContactReportBatch::Append(std::int32_t type, std::int32_t id, std::int32_t x, std::int32_t y,
                                std::int32_t width, std::int32_t height) {
    // A full batch ignores further contacts; lifted only grows alongside count, so it never
    // overflows either.
    if (count >= static_cast<std::int32_t>(kCapacity)) return;
    const bool up = type == 2;
    WriteSlot(&main[count * kSlotSize], up ? 6 : 7, id, x, y, width, height);
    ++count;
    if (up) {
        WriteSlot(&lifted[liftedCount * kSlotSize], 4, id, x, y, width, height);
        ++liftedCount;
    }
}

void WritingTrack::Start(const DigitizerContact& c) {
    last = c;
    predicted = c;
    meanArea = c.width * c.height;
    meanStepX = 0;
    meanStepY = 0;
}

void WritingTrack::Update(const DigitizerContact& c) {
    // Halving averages use integer division: area 400 followed by a 10 by 20 contact gives 300,
    // and a move from x 100 to 110 gives step 5 and predicted x 115.
    meanArea = meanArea / 2 + (c.width * c.height) / 2;
    meanStepX = meanStepX / 2 + (c.x - last.x) / 2;
    meanStepY = meanStepY / 2 + (c.y - last.y) / 2;
    last = c;
    predicted = {c.id, c.x + meanStepX, c.y + meanStepY, c.width, c.height, c.type};
}

}  // namespace KX_MT_Service
