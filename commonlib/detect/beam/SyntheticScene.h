#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "commonlib/detect/beam/BeamTables.h"
#include "commonlib/device/FrameRecords.h"

namespace KX_MT_Service::synthetic {

// A touch in beam-image pixels.
struct Disc {
    double x = 0;
    double y = 0;
    double radius = 0;
};

// The records an LED-geometry frame would send for `discs`: a beam of a built
// direction is blocked when its centre line passes within radius + half a
// beam width of a disc's centre. The straight direction of a side is its main
// axis. Tests and benchmarks share it.
inline std::vector<AxisRecord> RecordsFor(const BeamImageGeometry& g, const BeamTables& tables,
                                          const std::vector<Disc>& discs) {
    std::vector<AxisRecord> records;
    const double s = g.pixelsPerLed;
    for (int side = 0; side < 2; ++side) {
        const bool xSide = side == 0;
        const BeamSideTables& t = xSide ? tables.x : tables.y;
        const int leds = xSide ? g.ledCountX : g.ledCountY;
        const double length = xSide ? g.imageHeight - 1 : g.imageWidth - 1;
        const double origin = xSide ? g.ledAreaLeft : g.ledAreaTop;
        for (const std::int32_t d : t.axisOffsets) {
            AxisRecord r;
            r.kind = d == 0 ? (xSide ? kMainXAxis : kMainYAxis) : (xSide ? kOtherXAxis : kOtherYAxis);
            r.offset = static_cast<std::int16_t>(d);
            const int first = d >= 0 ? 0 : -d;
            const int end = d >= 0 ? leds - d : leds;
            int runStart = -1;
            const auto close = [&](int p) {
                if (runStart >= 0 && r.count < kMaxIntervalsPerRecord) {
                    r.intervals[r.count++] = MakeInterval(static_cast<std::uint16_t>(runStart),
                                                          static_cast<std::int16_t>(p - runStart));
                }
                runStart = -1;
            };
            for (int p = first; p < end; ++p) {
                // Centre line across the side: from (a, 0) to (b, length) in (across, along).
                const double a = origin + p * s + s / 2;
                const double b = origin + (p + d) * s + s / 2;
                bool blocked = false;
                for (const Disc& disc : discs) {
                    const double across = xSide ? disc.x : disc.y;
                    const double along = xSide ? disc.y : disc.x;
                    const double dx = b - a;
                    const double distance =
                        std::fabs(length * (across - a) - dx * along) / std::sqrt(length * length + dx * dx);
                    blocked = blocked || distance < disc.radius + s / 2;
                }
                if (blocked && runStart < 0) {
                    runStart = p;
                } else if (!blocked) {
                    close(p);
                }
            }
            close(end);
            records.push_back(r);
        }
    }
    return records;
}

}  // namespace KX_MT_Service::synthetic
