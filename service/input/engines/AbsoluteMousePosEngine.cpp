/*
 * Places the pointer by absolute coordinates: the point is rotated, doubled and sent with the
 * absolute flag and the engine's extra flag, and a press is preceded by a move-only record.
 */
#include "service/input/engines/AbsoluteMousePosEngine.h"

namespace KX_MT_Service {

void AbsoluteMousePosEngine::Move(std::int32_t x, std::int32_t y, const InputRecord& tmpl, bool,
                                  std::vector<InputRecord>& list) {
    std::int32_t rx = x;
    std::int32_t ry = y;
    environment_.rotate(rx, ry);
    InputRecord record = tmpl;
    // Touch units are doubled, so 16384 becomes 32768.
    record.mi.dx = static_cast<std::int32_t>(rx * 2.0);
    record.mi.dy = static_cast<std::int32_t>(ry * 2.0);
    record.mi.dwFlags = tmpl.mi.dwFlags | platform::kMouseAbsolute | extraFlag_.load();
    // A press first moves the pointer to the point so the button goes down there.
    if (record.mi.dwFlags & kMouseButtonDowns) {
        list.push_back(MoveOnlyCopy(record));
    }
    list.push_back(record);
    SetLastEnginePosition(x, y);
}

}  // namespace KX_MT_Service
