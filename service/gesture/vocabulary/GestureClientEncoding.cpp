/*
 * Converts internal gesture records and touch points into what a client receives.
 * ToClientGestureRecord puts in the client code and maps the parameters from touch units to screen
 * pixels of the output area, using a layout chosen by code. The Format functions then write the
 * results as `<number>` elements. Each overload without a geometry argument uses
 * GetScreenGeometry(). Point mapping applies the geometry's forward transform on the touch square
 * first, then scales and adds the area origin.
 */
#include "service/gesture/vocabulary/GestureClientEncoding.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "service/gesture/vocabulary/GestureVocabulary.h"

namespace KX_MT_Service {

namespace {

// Casts toward zero, so 1.9 becomes 1 and -0.5 becomes 0.
std::int32_t Truncate(double value) { return static_cast<std::int32_t>(value); }

// Integer point rule: truncated, rotated on the touch square, scaled, moved by the origin.
void MapPointInteger(const ScreenGeometry& g, std::int32_t& x, std::int32_t& y) {
    double dx = x;
    double dy = y;
    g.forwardTransform(dx, dy, kTouchSquareSide, kTouchSquareSide);
    // Truncates before and after scaling. With a 1920-wide area at x 100, 16384 becomes 16384 *
    // 0.05859375 = 960, plus 100 gives 1060.
    x = Truncate(Truncate(dx) * g.pixelsPerTouchX) + g.areaX;
    y = Truncate(Truncate(dy) * g.pixelsPerTouchY) + g.areaY;
}

// Maps the pair at `at` and `at + 1`. A pair that would run past the end is left as it is.
void MapPairInteger(const ScreenGeometry& g, std::vector<double>& p, std::size_t at) {
    if (at + 1 >= p.size()) {
        return;
    }
    std::int32_t x = Truncate(p[at]);
    std::int32_t y = Truncate(p[at + 1]);
    MapPointInteger(g, x, y);
    p[at] = x;
    p[at + 1] = y;
}

void MapPairExact(const ScreenGeometry& g, std::vector<double>& p, std::size_t at) {
    if (at + 1 >= p.size()) {
        return;
    }
    // Follows the same path without truncation: x 1000 becomes 58.59375, plus 100 gives 158.59375.
    g.forwardTransform(p[at], p[at + 1], kTouchSquareSide, kTouchSquareSide);
    p[at] = p[at] * g.pixelsPerTouchX + g.areaX;
    p[at + 1] = p[at + 1] * g.pixelsPerTouchY + g.areaY;
}

void MapExtent(const ScreenGeometry& g, std::vector<double>& p, std::size_t at) {
    if (at + 1 >= p.size()) {
        return;
    }
    // Extents are sizes, so they get the extent transform and scaling but no origin. For example,
    // 1000 becomes 58.59375.
    g.extentTransform(p[at], p[at + 1]);
    p[at] *= g.pixelsPerTouchX;
    p[at + 1] *= g.pixelsPerTouchY;
}

bool InRange(int code, int first, int last) { return code >= first && code <= last; }

void ConvertParameters(int code, const ScreenGeometry& g, std::vector<double>& p) {
    const std::size_t count = p.size();
    // For codes 10 to 12, one exact point sits at 0 and 1, and an extent at 2 and 3.
    if (InRange(code, 10, 12)) {
        MapPairExact(g, p, 0);
        MapExtent(g, p, 2);
    } else if (InRange(code, 17, 24) || InRange(code, 49, 52) || InRange(code, 78, 81)) {
        if (count < 2) {
            return;
        }
        for (std::size_t at = 0; at + 3 < count; at += 2) {
            MapPairInteger(g, p, at);
        }
        MapExtent(g, p, count - 2);
    } else if (InRange(code, 65, 77)) {
        for (std::size_t at = 0; at + 1 < count; at += 2) {
            MapPairInteger(g, p, at);
        }
        if (count >= 6) {
            std::swap(p[0], p[4]);
            std::swap(p[1], p[5]);
        }
    } else if (InRange(code, 33, 34)) {
        // The leading value is a distance. It goes through the y path with x set to 0, so the
        // area's y origin is added: 16384 becomes 540 + 50 = 590. Value 1 stays as it is.
        if (count >= 1) {
            std::int32_t x = 0;
            std::int32_t y = Truncate(p[0]);
            MapPointInteger(g, x, y);
            p[0] = y;
        }
        MapPairInteger(g, p, 2);
        MapPairInteger(g, p, 4);
    } else if (InRange(code, 37, 38)) {
        // Value 0 is the angle and stays; the points are the pairs at 1 and 3.
        MapPairInteger(g, p, 1);
        MapPairInteger(g, p, 3);
    } else if (!InRange(code, 82, 84)) {
        for (std::size_t at = 0; at + 1 < count; at += 2) {
            MapPairInteger(g, p, at);
        }
    }
}

void AppendInteger(std::string& out, long long value) {
    out += "<number>";
    out += std::to_string(value);
    out += "</number>";
}

// Six decimals, as "%f" in the C locale.
void AppendReal(std::string& out, double value) {
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    out += "<number>";
    out.append(buffer, result.ptr);
    out += "</number>";
}

}  // namespace

GestureRecord ToClientGestureRecord(const GestureRecord& record, const ScreenGeometry& geometry) {
    const int clientCode = ClientGestureCode(record.code);
    if (clientCode == -1) {
        // A code with no client equivalent yields an empty record with code -1. Nothing of the
        // original record survives, keep included.
        GestureRecord none(0);
        none.code = -1;
        return none;
    }
    GestureRecord converted = record;
    converted.code = static_cast<GestureCode>(clientCode);
    // The layout is chosen by the internal code rather than the client code, because the two can
    // differ: 65 goes out as 53.
    ConvertParameters(record.code, geometry, converted.params);
    return converted;
}

GestureRecord ToClientGestureRecord(const GestureRecord& record) {
    return ToClientGestureRecord(record, GetScreenGeometry());
}

std::string FormatGestureForClient(const GestureRecord& record, const ScreenGeometry& geometry) {
    const GestureRecord converted = ToClientGestureRecord(record, geometry);
    // The count is clamped to the declared count, the stored values and 6, so a record with eight
    // values sends six.
    const std::size_t count = std::min<std::size_t>({converted.param_count, converted.params.size(), 6});
    std::string out;
    AppendInteger(out, converted.code);
    AppendInteger(out, static_cast<long long>(count));
    for (std::size_t i = 0; i < count; ++i) {
        AppendReal(out, converted.params[i]);
    }
    return out;
}

std::string FormatGestureForClient(const GestureRecord& record) {
    return FormatGestureForClient(record, GetScreenGeometry());
}

void MapForwardedPointToPixels(ForwardedPoint& point, const ScreenGeometry& geometry) {
    MapPointInteger(geometry, point.x, point.y);
    // Sizes get no origin offset, only the extent mapping.
    MapExtentToScreenPixels(geometry, point.w, point.h);
}

void MapForwardedPointToPixels(ForwardedPoint& point) { MapForwardedPointToPixels(point, GetScreenGeometry()); }

std::string FormatTouchForClient(const GestureTouchRecord& touch) {
    std::string out;
    // The kind is renumbered by ClientTouchKind; the test shows kind 4 sent as -1.
    for (long long value : {static_cast<long long>(touch.id), static_cast<long long>(ClientTouchKind(touch.kind)),
                            static_cast<long long>(touch.x), static_cast<long long>(touch.y),
                            static_cast<long long>(touch.w), static_cast<long long>(touch.h)}) {
        AppendInteger(out, value);
    }
    return out;
}

bool ForwardedPointsWithinPixels(const ForwardedPoint& a, const ForwardedPoint& b, std::int32_t radius,
                                 const ScreenGeometry& geometry) {
    std::int32_t ax = a.x;
    std::int32_t ay = a.y;
    std::int32_t bx = b.x;
    std::int32_t by = b.y;
    // Both points go through the same integer mapping, so the distance is measured in truncated
    // pixels. For example, 171 touch units across come out as 10 pixels.
    MapPointInteger(geometry, ax, ay);
    MapPointInteger(geometry, bx, by);
    const std::int64_t dx = static_cast<std::int64_t>(ax) - bx;
    const std::int64_t dy = static_cast<std::int64_t>(ay) - by;
    // The squares are computed in 64 bits so they do not overflow. The boundary counts as within,
    // so a 10-pixel gap passes radius 10.
    return static_cast<std::int64_t>(radius) * radius >= dx * dx + dy * dy;
}

bool ForwardedPointsWithinPixels(const ForwardedPoint& a, const ForwardedPoint& b, std::int32_t radius) {
    return ForwardedPointsWithinPixels(a, b, radius, GetScreenGeometry());
}

}  // namespace KX_MT_Service
