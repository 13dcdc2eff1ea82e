/*
 * Builds the per-direction beam tables and the coverage image from the screen's geometry.
 * SetupAxisAcceptRanges must run first: it fills each side's offsets, sizes its axis-position
 * table and works out which offsets the filter accepts. CreateImages then allocates the images.
 * BuildLineTables clears the coverage image and, for every accepted direction of the x side and
 * then the y side, maps the direction's first beam to a line through the injected beamToLine
 * function, stores its entry and slope, adds its band to the coverage counts and builds its step
 * list and projection row. The coverageStage hook runs last, on the finished counts.
 */
#include "commonlib/detect/beam/BeamTables.h"

#include "commonlib/detect/beam/BeamDrawing.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace KX_MT_Service {
namespace {

// The LED positions whose beam of offset d starts and ends on the side: from f to f + d, both
// inside [0, ledCount).
struct DirectionSpan {
    int first = 0;  // LED position of the direction's first beam
    int end = 0;    // one past its last
};

// For 100 LEDs, d = 3 gives [0, 97) and d = -3 gives [3, 100). Once |d| reaches ledCount, end <=
// first and the direction has no beams.
DirectionSpan SpanOf(int d, int ledCount) {
    return d >= 0 ? DirectionSpan{0, ledCount - d} : DirectionSpan{-d, ledCount};
}

// The offset range of the directions a side has: +-step * (n - 1) / 2.
std::int32_t HalfRange(std::int32_t step, int axisCount) {
    // Integer division truncates: step 2 with 7 directions gives 6, step 3 with 4 gives 4, and a
    // negative step gives a negative result.
    return step * (axisCount - 1) / 2;
}

void SetupSideOffsets(BeamSideTables& side, std::int32_t step, int axisCount) {
    // Offsets are written from the last index down, each one step below the next. Step 2 with 7
    // directions gives -6, -4, -2, 0, 2, 4, 6, so for an odd count index (n - 1) / 2 holds 0.
    side.axisOffsets.assign(static_cast<std::size_t>(axisCount), 0);
    std::int32_t v = HalfRange(step, axisCount);
    for (int i = axisCount - 1; i >= 0; --i) {
        side.axisOffsets[static_cast<std::size_t>(i)] = v;
        v -= step;
    }
    // The base |step| * n is at least every |offset|, so offset + base lies in [0, 2 * base] and
    // fits the 2 * base + 2 entries. Step 2 with 7 directions gives base 14 and 30 entries.
    side.axisPositionBase = std::abs(step) * axisCount;
    side.axisPositions.assign(2 * static_cast<std::size_t>(side.axisPositionBase) + 2, AxisPositionEntry{});
}

void SetupEdgeCaches(BeamSideTables& side, int ledCount, int axisCount, std::int32_t pixelsPerLed) {
    // The caches are sized axis count by LED count; their entries start default-constructed and
    // are filled later.
    side.positionFunctions = PositionFunctions(ledCount, pixelsPerLed);
    const auto axes = static_cast<std::size_t>(axisCount);
    const auto leds = static_cast<std::size_t>(ledCount);
    side.edgeGeometry.assign(axes, std::vector<EdgeBandEntry>(leds));
    side.edgeLineTables.assign(axes, std::vector<EdgeLineTable>(leds));
}

void SetRange(std::int32_t& low, std::int32_t& high, std::int32_t step, std::int32_t minimum, std::int32_t maximum,
              int axisCount) {
    // Taking the absolute value keeps -limit <= limit, as std::clamp needs. Step 2, 7 directions:
    // range -1..1 gives -2..2, while -9..40 gives -18 and 80, both cut to -6..6.
    const std::int32_t limit = std::abs(HalfRange(step, axisCount));
    low = std::clamp(step * minimum, -limit, limit);
    high = std::clamp(step * maximum, -limit, limit);
}

// A side's directions, as the x or the y side sees them.
struct SideView {
    BeamSideTables& tables;
    int ledCount;
    int axisCount;
    std::int32_t step;
    // The property's resolution; beamToLine receives resolution - 1.
    int resolution;
    // Points at AcceptsX or AcceptsY and is called as (filter.*accepts)(d).
    bool (AxisFilter::*accepts)(std::int32_t) const;
    const BeamLineFunction& beamToLine;
    // Chooses the band orientation, the slope formula and the step-list builder.
    bool xSide;
};

// Both ends of a first beam must lie in the coverage image for its direction to get tables.
bool Inside(const cv::Mat& image, cv::Point p) {
    return p.x >= 0 && p.y >= 0 && p.x < image.cols && p.y < image.rows;
}

// False when an accepted direction has no beams or its first beam leaves the
// image; such a direction gets no tables.
bool BuildSideLines(const SideView& side, const AxisFilter& filter, bool mainAxisParse, cv::Mat& coverage,
                    touchlib::AxisTable& table) {
    bool complete = true;
    BeamSideTables& t = side.tables;
    const auto n = static_cast<std::size_t>(side.axisCount);
    // Every direction gets a slot, even one skipped below. A skipped or failed direction keeps an
    // empty step list, which DirectionIndex reads as having no tables.
    t.lineSteps.assign(n, {});
    t.lineStarts.assign(n, {});
    t.axisSlopes.assign(n, 0.0);
    table.step = side.step;
    // Offsets sit by step around the centre index (n - 1) / 2; 7 directions give base 3.
    table.base = (side.axisCount - 1) / 2;
    table.entries.assign(n, {});
    for (std::size_t i = 0; i < n && i < t.axisOffsets.size(); ++i) {
        const std::int32_t d = t.axisOffsets[i];
        // When SetupAxisAcceptRanges has set the all flag, the range is low 1, high -1, so no
        // offset passes here.
        if (!(filter.*side.accepts)(d)) {
            continue;
        }
        const DirectionSpan span = SpanOf(d, side.ledCount);
        // s adds one pixel to the run in the direction's sign. d = 0 counts as positive, so a
        // straight line down 450 rows gets slope 1 / 450.
        const double s = d >= 0 ? 1.0 : -1.0;
        const AxisPositionEntry entry = side.beamToLine(d, span.first, span.end, side.resolution - 1);
        const cv::Point a(entry.firstX, entry.firstY);
        const cv::Point b(entry.lastX, entry.lastY);
        // A failed direction marks the build incomplete, but the loop goes on with the others. For
        // example, step 40 on 95 LEDs gives d = 120 the span [0, -25).
        if (span.end <= span.first || entry.span <= 0 || !Inside(coverage, a) || !Inside(coverage, b)) {
            complete = false;
            continue;
        }
        // An offset is never larger than the base in size, so this index fits the table; otherwise
        // the bound check skips the store.
        const std::size_t position = static_cast<std::size_t>(d + t.axisPositionBase);
        if (position < t.axisPositions.size()) {
            t.axisPositions[position] = entry;
        }
        if (side.xSide) {
            // (run + s) / (rows + 1): an x-side line from x 15 to 69 over rows 0 to 449 gives (54
            // + 1) / 450.
            t.axisSlopes[i] = (b.x - a.x + s) / (b.y - a.y + 1.0);
            // Adds one to each pixel of the entry.span-wide band right of the line, so overlapping
            // bands of all directions sum to a crossing count per pixel.
            AddBeamBandX(a, b, entry.span, coverage);
            if (mainAxisParse) {
                // Main-axis parsing also records where the walk enters each row (lineStarts);
                // otherwise only the steps between successive line pixels are kept.
                BuildStepListWithRows(coverage, a, b, t.lineSteps[i], t.lineStarts[i]);
            } else {
                BuildStepList(a, b, t.lineSteps[i], coverage);
            }
        } else {
            t.axisSlopes[i] = (b.y - a.y + s) / (b.x - a.x + 1.0);
            AddBeamBandY(a, b, entry.span, coverage);
            if (mainAxisParse) {
                BuildStepListWithColumns(a, coverage, b, t.lineSteps[i], t.lineStarts[i]);
            } else {
                BuildStepList(a, b, t.lineSteps[i], coverage);
            }
        }
        touchlib::ProjectionRow row;
        // Axis 0 gives per-row extents for an x-side line and 1 per-column extents for a y-side
        // line. The row is stored under the direction's offset in the caller's table.
        BuildProjectionRow(a, coverage, side.xSide ? 0 : 1, b, row);
        table.At(d) = std::move(row);
    }
    return complete;
}

bool MakeImage(cv::Mat& image, const BeamImageGeometry& g) {
    // A size OpenCV rejects, or memory that runs out, ends in false instead of an exception.
    try {
        image = cv::Mat(g.imageHeight, g.imageWidth, CV_8UC1, cv::Scalar(0));
    } catch (const cv::Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    // A zero width or height gives an empty image, which is also reported as false.
    return !image.empty();
}

}  // namespace

// Runs from LED f at row 0 to LED f + d at the last row, pixelsPerLed pixels per LED, and the band
// spans the e - f beams. With s 6, left 10, d 3, f 0 and e 97, x goes from 10 to 28 and the span
// is 582. The resolution argument is unused.
AxisPositionEntry BeamLineXByLed(const BeamImageGeometry& g, int d, int f, int e, int) {
    const int s = g.pixelsPerLed;
    return {f * s + g.ledAreaLeft, 0, (f + d) * s + g.ledAreaLeft, g.imageHeight - 1, (e - f) * s};
}

AxisPositionEntry BeamLineYByLed(const BeamImageGeometry& g, int d, int f, int e, int) {
    const int s = g.pixelsPerLed;
    return {0, f * s + g.ledAreaTop, g.imageWidth - 1, (f + d) * s + g.ledAreaTop, (e - f) * s};
}

namespace {

struct ResolutionUnits {
    std::int64_t u0 = 0;
    std::int64_t u1 = 0;
    std::int64_t uE = 0;
};

// Maps LED positions to resolution units as position * r / ledCount in 64 bits, reading negative
// positions and r as 0. For 100 LEDs and r = 4095: f = 0 gives 0, f + d = 3 gives 122 and e = 97
// gives 3972.
ResolutionUnits UnitsOf(int d, int f, int e, int r, int ledCount) {
    const auto L = static_cast<std::uint64_t>(ledCount);
    const auto ur = static_cast<std::uint64_t>(std::max(r, 0));
    const auto unit = [&](int position) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(std::max(position, 0)) * ur / L);
    };
    return {unit(f), unit(f + d), unit(e)};
}

}  // namespace

// Scales units to the LED area as width * u / resolution + left. With width 800 and resolution
// 4096, 122 units give x 23, and the span (3972 - 0 + 1) * 800 / 4096 is 775; the +1 counts the
// last unit.
AxisPositionEntry BeamLineXByResolution(const BeamImageGeometry& g, int d, int f, int e, int r) {
    const ResolutionUnits u = UnitsOf(d, f, e, r, g.ledCountX);
    const std::int64_t w = g.ledAreaWidth;
    const std::int64_t R = g.resolutionX;
    return {static_cast<std::int32_t>(w * u.u0 / R + g.ledAreaLeft), 0,
            static_cast<std::int32_t>(w * u.u1 / R + g.ledAreaLeft), g.imageHeight - 1,
            static_cast<std::int32_t>((u.uE - u.u0 + 1) * w / R)};
}

// The same down the LED area's height, from column 0 to the last column.
AxisPositionEntry BeamLineYByResolution(const BeamImageGeometry& g, int d, int f, int e, int r) {
    const ResolutionUnits u = UnitsOf(d, f, e, r, g.ledCountY);
    const std::int64_t h = g.ledAreaHeight;
    const std::int64_t R = g.resolutionY;
    return {0, static_cast<std::int32_t>(h * u.u0 / R + g.ledAreaTop), g.imageWidth - 1,
            static_cast<std::int32_t>(h * u.u1 / R + g.ledAreaTop),
            static_cast<std::int32_t>((u.uE - u.u0 + 1) * h / R)};
}

// Takes index = centre + offset / step, then checks it against the stored offset. Step 3, 7
// directions: offset 3 gives 4, 4 is no multiple (-1), and 12 gives 7, past the end (-1). With
// step 0 only the centre index is tried.
int BeamSideTables::AxisIndex(std::int32_t offset, std::int32_t step) const {
    const int n = static_cast<int>(axisOffsets.size());
    int index = (n - 1) / 2;
    if (step != 0) {
        if (offset % step != 0) {
            return -1;
        }
        index += offset / step;
    }
    if (index < 0 || index >= n || axisOffsets[static_cast<std::size_t>(index)] != offset) {
        return -1;
    }
    return index;
}

int BeamSideTables::DirectionIndex(std::int32_t offset, std::int32_t step) const {
    // Only directions whose step list BuildSideLines filled count as having tables.
    const int index = AxisIndex(offset, step);
    if (index < 0 || static_cast<std::size_t>(index) >= lineSteps.size() ||
        lineSteps[static_cast<std::size_t>(index)].empty()) {
        return -1;
    }
    return index;
}

const AxisPositionEntry& BeamSideTables::PositionEntry(std::int32_t offset) const {
    // Out-of-range offsets get this all-zero entry, and because it is static the returned
    // reference stays valid.
    static const AxisPositionEntry none;
    // Widened to 64 bits so offset plus base cannot overflow before the bounds check.
    const std::int64_t index = static_cast<std::int64_t>(offset) + axisPositionBase;
    if (index < 0 || index >= static_cast<std::int64_t>(axisPositions.size())) {
        return none;
    }
    return axisPositions[static_cast<std::size_t>(index)];
}

bool BeamTables::SetupAxisAcceptRanges(const BeamImageGeometry& g, AxisFilter& filter, bool model07) {
    SetupSideOffsets(x, g.axisOffsetStepX, g.axisCountX);
    SetupSideOffsets(y, g.axisOffsetStepY, g.axisCountY);
    // Without an explicit range each side accepts every offset in plus or minus HalfRange. The all
    // flag then empties the range (1 > -1), and only-main, applied after it, narrows it to 0.
    if (!filter.useAcceptRange) {
        filter.acceptHighX = HalfRange(g.axisOffsetStepX, g.axisCountX);
        filter.acceptLowX = -filter.acceptHighX;
        filter.acceptHighY = HalfRange(g.axisOffsetStepY, g.axisCountY);
        filter.acceptLowY = -filter.acceptHighY;
        if (filter.xAll) {
            filter.acceptLowX = 1;
            filter.acceptHighX = -1;
        }
        if (filter.yAll) {
            filter.acceptLowY = 1;
            filter.acceptHighY = -1;
        }
        if (filter.xOnlyMain) {
            filter.acceptLowX = filter.acceptHighX = 0;
        }
        if (filter.yOnlyMain) {
            filter.acceptLowY = filter.acceptHighY = 0;
        }
    } else {
        // An explicit range counts directions, so it is scaled by the step and cut to the existing
        // offsets. The flags are derived from the result and are only ever set here, never
        // cleared: min 2, max 1 with step 2 gives 4 > 2, so xAll.
        SetRange(filter.acceptLowX, filter.acceptHighX, g.axisOffsetStepX, filter.acceptRangeXMin,
                 filter.acceptRangeXMax, g.axisCountX);
        SetRange(filter.acceptLowY, filter.acceptHighY, g.axisOffsetStepY, filter.acceptRangeYMin,
                 filter.acceptRangeYMax, g.axisCountY);
        if (filter.acceptHighX < filter.acceptLowX) {
            filter.xAll = true;
        }
        if (filter.acceptHighY < filter.acceptLowY) {
            filter.yAll = true;
        }
        if (filter.acceptLowX == 0 && filter.acceptHighX == 0) {
            filter.xOnlyMain = true;
        }
        if (filter.acceptLowY == 0 && filter.acceptHighY == 0) {
            filter.yOnlyMain = true;
        }
    }
    // Without model07 the edge caches keep whatever they held before.
    if (model07) {
        SetupEdgeCaches(x, g.ledCountX, g.axisCountX, g.pixelsPerLed);
        SetupEdgeCaches(y, g.ledCountY, g.axisCountY, g.pixelsPerLed);
    }
    // Returns true on every path.
    return true;
}

bool BeamTables::CreateImages(const BeamImageGeometry& g, bool withRetryImage) {
    // Coverage and beam images are made first. On failure the images already made are kept and
    // later ones are not attempted.
    if (!MakeImage(coverageImage, g) || !MakeImage(beamImage, g)) {
        return false;
    }
    if (withRetryImage && !MakeImage(retryImage, g)) {
        return false;
    }
    // The three frog images are made either way, with or without the retry image.
    return MakeImage(frogCurrentImage, g) && MakeImage(frogPreviousImage, g) && MakeImage(frogDiffImage, g);
}

void BeamTables::ReleaseImages() {
    for (cv::Mat* image :
         {&coverageImage, &beamImage, &retryImage, &frogCurrentImage, &frogPreviousImage, &frogDiffImage}) {
        // cv::Mat::release on an image never created just leaves it empty.
        image->release();
    }
}

bool BeamTables::BuildLineTables(const BeamImageGeometry& g, const AxisFilter& filter, bool mainAxisParse,
                                 touchlib::AxisTable& xTable, touchlib::AxisTable& yTable) {
    // CreateImages must have made the coverage image first.
    if (coverageImage.empty()) {
        return false;
    }
    // Bands add to the counts, so the previous build's counts must be cleared first.
    ClearImage(coverageImage);
    // Both sides are built before their results are combined, so a failing x side still leaves the
    // y side built.
    const bool xComplete = BuildAxisLinesX(g, filter, mainAxisParse, xTable);
    const bool yComplete = BuildAxisLinesY(g, filter, mainAxisParse, yTable);
    // Runs after both sides, on the final per-pixel counts, and only when a hook is set.
    if (coverageStage) {
        coverageStage(coverageImage);
    }
    return xComplete && yComplete;
}

bool BeamTables::BuildAxisLinesX(const BeamImageGeometry& g, const AxisFilter& filter, bool mainAxisParse,
                                 touchlib::AxisTable& table) {
    // Draws onto the coverage image without clearing it; called directly, its counts add to those
    // already there.
    return BuildSideLines({x, g.ledCountX, g.axisCountX, g.axisOffsetStepX, g.resolutionX, &AxisFilter::AcceptsX,
                    beamToLineX, true},
                   filter, mainAxisParse, coverageImage, table);
}

bool BeamTables::BuildAxisLinesY(const BeamImageGeometry& g, const AxisFilter& filter, bool mainAxisParse,
                                 touchlib::AxisTable& table) {
    return BuildSideLines({y, g.ledCountY, g.axisCountY, g.axisOffsetStepY, g.resolutionY, &AxisFilter::AcceptsY,
                    beamToLineY, false},
                   filter, mainAxisParse, coverageImage, table);
}

}  // namespace KX_MT_Service
