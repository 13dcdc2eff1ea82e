/*
 * Reads derived values out of a gesture record's parameters according to its code: a wheel
 * magnitude, the point a mouse action should use, and the distance between two points. Each
 * function first checks that both param_count and the stored vector hold enough values for the
 * code's layout. Coordinates are truncated toward zero before use, except in the point distance.
 */
#include "service/gesture/vocabulary/GestureParameters.h"

#include <cmath>

#include "service/gesture/config/GestureThresholds.h"

namespace KX_MT_Service {

namespace {

std::int32_t Trunc(double value) { return static_cast<std::int32_t>(value); }

double Param(const GestureRecord& record, std::size_t index) {
    return index < record.params.size() ? record.params[index] : 0.0;
}

bool HasParams(const GestureRecord& record, std::size_t count) {
    // Both counts must reach `count`, so a declared count larger than the stored vector also
    // fails.
    return record.param_count >= count && record.params.size() >= count;
}

bool CodeInRange(int code, int first, int last) { return code >= first && code <= last; }

// Midpoint of the pairs starting at `first` and `second`, each coordinate the
// integer part of the mean of the truncated values.
void Midpoint(const GestureRecord& record, std::size_t first, std::size_t second, std::int32_t& x,
              std::int32_t& y) {
    // Each coordinate is truncated, averaged and truncated again: 10 and 31 give 20, and 100 and
    // 501 give 300.
    x = Trunc((static_cast<double>(Trunc(Param(record, first))) + Trunc(Param(record, second))) / 2.0);
    y = Trunc((static_cast<double>(Trunc(Param(record, first + 1))) + Trunc(Param(record, second + 1))) /
                 2.0);
}

void PointAt(const GestureRecord& record, std::size_t index, std::int32_t& x, std::int32_t& y) {
    x = Trunc(Param(record, index));
    y = Trunc(Param(record, index + 1));
}

double LengthInMillimetres(double dx, double dy) {
    const double scale = GesturePhysicalScale();
    // The length is truncated before it is divided by the physical scale, and a non-positive scale
    // gives 0. For example, 300, 400 gives 500 / scale.
    const double length = static_cast<double>(Trunc(std::sqrt(dx * dx + dy * dy)));
    return scale > 0.0 ? length / scale : 0.0;
}

}  // namespace

double GetGestureMagnitude(const GestureRecord& record) {
    const int code = record.code;
    // Direction codes keep their move distances at 2 and 3.
    if (CodeInRange(code, 17, 24) && HasParams(record, 4)) {
        return LengthInMillimetres(Param(record, 2), Param(record, 3));
    }
    if (CodeInRange(code, 33, 34) && HasParams(record, 1)) {
        const double scale = GesturePhysicalScale();
        // Split codes store the distance at 0. It is truncated, so 590.7 counts as 590.
        return scale > 0.0 ? Trunc(Param(record, 0)) / scale : 0.0;
    }
    if (CodeInRange(code, 37, 38) && HasParams(record, 1)) {
        // Rotations return the angle unchanged, in radians.
        return Param(record, 0);
    }
    // The move variants keep their distance pair last: 6 and 7 with eight values, 8 and 9 with
    // ten.
    if (CodeInRange(code, 49, 52) && HasParams(record, 8)) {
        return LengthInMillimetres(Param(record, 6), Param(record, 7));
    }
    if (CodeInRange(code, 78, 81) && HasParams(record, 10)) {
        return LengthInMillimetres(Param(record, 8), Param(record, 9));
    }
    return 0.0;
}

bool GetGestureActionPoint(const GestureRecord& record, int selector, std::int32_t& x, std::int32_t& y) {
    const int code = record.code;
    // 255 and any other unnamed code give false and leave x and y untouched.
    if (!IsNamedGestureCode(code)) {
        return false;
    }
    if (CodeInRange(code, 25, 28)) {
        if (!HasParams(record, 4)) {
            return false;
        }
        switch (selector) {
            case 1:
                // Selector 1 picks the point with the smaller y. When first y minus second y
                // truncates to a positive number, the second point wins, so 500 against 100 gives
                // the second point and equal values give the first.
                PointAt(record, Trunc(Param(record, 1) - Param(record, 3)) > 0 ? 2 : 0, x, y);
                break;
            case 2: PointAt(record, 2, x, y); break;
            case 3: Midpoint(record, 0, 2, x, y); break;
            case 4: PointAt(record, 0, x, y); break;
            // Any other selector still returns true but leaves x and y as they were.
            default: break;
        }
        return true;
    }
    if (CodeInRange(code, 40, 52)) {
        // Codes 40 to 48 need six values, and 49 to 52 need eight.
        if (!HasParams(record, code <= 48 ? 6 : 8)) {
            return false;
        }
        switch (selector) {
            case 1:
                // Here the candidates are the pairs at 2 and 4, compared by y; pair 0 serves
                // selector 3.
                PointAt(record, Trunc(Param(record, 3) - Param(record, 5)) > 0 ? 4 : 2, x, y);
                break;
            case 2: PointAt(record, 2, x, y); break;
            case 3: PointAt(record, 0, x, y); break;
            case 4: PointAt(record, 4, x, y); break;
            default: break;
        }
        return true;
    }
    if (CodeInRange(code, 65, 81)) {
        if (!HasParams(record, code <= 77 ? 8 : 10)) {
            return false;
        }
        if (selector >= 1 && selector <= 4) {
            // Selector n reads pair n - 1, so selector 3 gives values 4 and 5.
            PointAt(record, static_cast<std::size_t>(2 * selector - 2), x, y);
        }
        return true;
    }
    // These two-point codes give the midpoint of their two pairs whatever the selector.
    if (code == 32 || code == 35 || code == 36 || code == 39 || code == 64) {
        if (!HasParams(record, 4)) {
            return false;
        }
        Midpoint(record, 0, 2, x, y);
        return true;
    }
    if (CodeInRange(code, 33, 34)) {
        if (!HasParams(record, 6)) {
            return false;
        }
        // Split codes carry two leading values, so their points are the pairs at 2 and 4.
        Midpoint(record, 2, 4, x, y);
        return true;
    }
    if (CodeInRange(code, 37, 38)) {
        if (!HasParams(record, 5)) {
            return false;
        }
        // Rotations carry only the angle first, so their points are the pairs at 1 and 3.
        Midpoint(record, 1, 3, x, y);
        return true;
    }
    // Any other named code, 90 included, needs a point at 0 and 1.
    if (!HasParams(record, 2)) {
        return false;
    }
    PointAt(record, 0, x, y);
    return true;
}

bool GetGesturePointDistance(const GestureRecord& record, double& distance) {
    const int code = record.code;
    std::size_t first = 0;
    // 45 is grouped with the split codes, so its points are read from 2.
    if (code == 33 || code == 34 || code == 45) {
        if (!HasParams(record, 6)) {
            return false;
        }
        first = 2;
    } else if (code == 32 || code == 35 || code == 36 || code == 39 || code == 40 || code == 46 || code == 64) {
        if (!HasParams(record, 4)) {
            return false;
        }
    } else {
        return false;
    }
    // The values are not truncated here, unlike in the action point, so 3, 4 gives exactly 5.
    const double dx = Param(record, first) - Param(record, first + 2);
    const double dy = Param(record, first + 1) - Param(record, first + 3);
    distance = std::sqrt(dx * dx + dy * dy);
    return true;
}

}  // namespace KX_MT_Service
